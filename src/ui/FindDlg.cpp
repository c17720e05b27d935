/*
 * Builds the non-modal find dialog: a search line, match case and whole word boxes, and Up and
 * Down radio buttons. "Find next" only emits the FindNext signal, and the owner reads the options
 * through the getters to search itself. The setters let the owner prefill the text and direction
 * before showing it.
 */
#include "ui/FindDlg.h"

#include "util/Translate.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

TFindDialog::TFindDialog(QWidget *AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(DTr("Find"));
    // Non-modal, so the viewer stays usable while the dialog is open.
    setModal(false);

    auto *laFind = new QLabel(DTr("Fi&nd what:"), this);
    edFindText = new QLineEdit(this);
    edFindText->setObjectName(QStringLiteral("edFindText"));
    laFind->setBuddy(edFindText);
    cbMatchCase = new QCheckBox(DTr("Match &case"), this);
    cbMatchCase->setObjectName(QStringLiteral("cbMatchCase"));
    cbWholeWord = new QCheckBox(DTr("Match &whole word only"), this);
    cbWholeWord->setObjectName(QStringLiteral("cbWholeWord"));
    auto *gbDirection = new QGroupBox(DTr("Direction"), this);
    gbDirection->setObjectName(QStringLiteral("gbDirection"));
    rbUp = new QRadioButton(DTr("&Up"), gbDirection);
    rbUp->setObjectName(QStringLiteral("rbUp"));
    rbDown = new QRadioButton(DTr("&Down"), gbDirection);
    rbDown->setObjectName(QStringLiteral("rbDown"));
    // Down is the starting direction; exactly one of the two buttons in the group box is checked.
    rbDown->setChecked(true);
    auto *direction = new QHBoxLayout(gbDirection);
    direction->addWidget(rbUp);
    direction->addWidget(rbDown);

    btnFindNext = new QPushButton(DTr("&Find next"), this);
    btnFindNext->setObjectName(QStringLiteral("btnFindNext"));
    // Default makes Enter in the search line press "Find next".
    btnFindNext->setDefault(true);
    btnCancel = new QPushButton(DTr("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Connected straight to the FindNext signal, so a click only reports; the owner does the
    // search.
    connect(btnFindNext, &QPushButton::clicked, this, &TFindDialog::FindNext);
    connect(btnCancel, &QPushButton::clicked, this, &TFindDialog::reject);
    // Starts disabled and follows the text, so an empty search can never be reported; SetFindText
    // changes the text and so sets the button too.
    btnFindNext->setEnabled(false);
    connect(edFindText, &QLineEdit::textChanged, this,
            [this](const QString &text) { btnFindNext->setEnabled(!text.isEmpty()); });

    auto *row = new QHBoxLayout;
    row->addWidget(laFind);
    row->addWidget(edFindText, 1);
    auto *options = new QVBoxLayout;
    options->addWidget(cbMatchCase);
    options->addWidget(cbWholeWord);
    auto *middle = new QHBoxLayout;
    middle->addLayout(options);
    middle->addWidget(gbDirection);
    auto *left = new QVBoxLayout;
    left->addLayout(row);
    left->addLayout(middle);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(btnFindNext);
    buttons->addWidget(btnCancel);
    // The stretch keeps both buttons at the top of their column.
    buttons->addStretch(1);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);
    // A fixed size stops the user from resizing the dialog and makes it follow its contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TFindDialog::FindText() const
{
    return edFindText->text();
}

void TFindDialog::SetFindText(const QString &AText)
{
    edFindText->setText(AText);
}

bool TFindDialog::MatchCase() const
{
    return cbMatchCase->isChecked();
}

bool TFindDialog::WholeWord() const
{
    return cbWholeWord->isChecked();
}

bool TFindDialog::Down() const
{
    return rbDown->isChecked();
}

// Checking one radio button unchecks the other, since both share the group box.
void TFindDialog::SetDown(bool ADown)
{
    (ADown ? rbDown : rbUp)->setChecked(true);
}
