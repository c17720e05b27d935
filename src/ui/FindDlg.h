#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The non-modal find dialog of the viewer: search text, match case, whole word and
// direction. "Find next" reports through FindNext; the owner does the searching.
class TFindDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TFindDialog(QWidget *AParent = nullptr);

    QString FindText() const;
    void SetFindText(const QString &AText);
    bool MatchCase() const;
    bool WholeWord() const;
    bool Down() const;
    void SetDown(bool ADown);

signals:
    void FindNext();

private:
    QLineEdit *edFindText;
    QCheckBox *cbMatchCase;
    QCheckBox *cbWholeWord;
    QRadioButton *rbUp;
    QRadioButton *rbDown;
    QPushButton *btnFindNext;
    QPushButton *btnCancel;
};
