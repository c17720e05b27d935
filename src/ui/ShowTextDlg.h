#pragma once

#include "util/ScreenPos.h"

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <utility>

class QCheckBox;
class QFileSystemWatcher;
class QLabel;
class QPushButton;
class QStatusBar;
class TFindDialog;
class TListSelectDialog;
class TTextView;

// The optional buttons of the viewer. A set of them is one byte: value n is bit 1 << n.
enum TShowDlgBtn
{
    sbOpen,    // "&Open" and the reload button
    sbErase,   // "&Delete"
    sbPrint,   // "&Print"
    sbSearch,  // "&Search"
    sbSection, // previous and next section
    sbError,   // previous and next error
    sbFont,    // font button
    sbCodepage // code-page button
};
using TShowDlgButtons = uint8_t;

constexpr TShowDlgButtons ShowDlgButton(TShowDlgBtn AButton)
{
    return TShowDlgButtons(1u << AButton);
}

// The viewer as a modeless window or as a modal dialog.
enum TShowDlgType
{
    stShow,
    stModal
};

// Page margins in tenths of a millimetre.
struct TPrintMargins
{
    int32_t Left = 200;
    int32_t Top = 150;
    int32_t Right = 100;
    int32_t Bottom = 150;

    bool operator==(const TPrintMargins &) const = default;
};

// Font style bits as settings files store them.
enum TFontStyleBit : uint8_t
{
    fsBold = 1,
    fsItalic = 2,
    fsUnderline = 4,
    fsStrikeOut = 8
};

// How the viewer prints; copied into the viewer on every call.
struct TPrinterSettings
{
    QString PrtName;
    TPrintMargins Margins;
    QString FontName = QStringLiteral("Courier New");
    int32_t FontSize = 10;
    uint8_t FontStyle = 0;
    uint8_t Orientation = 0; // 0 portrait, 1 landscape

    // Sets the values a fresh installation starts with.
    void Init() { *this = TPrinterSettings(); }

    bool operator==(const TPrinterSettings &) const = default;
};

// Remembers AIniName as the viewer's settings file (also when empty) and, when both names
// are given, reads the printer keys of ASection into Settings (defaults for missing keys,
// all defaults for a missing or unreadable file).
void ReadPrinterSettings(const QString &AIniName, const QString &ASection, TPrinterSettings &Settings);

// Shows a text file in the program's one viewer, creating it on first use with the view
// settings of the file ReadPrinterSettings remembered. A modal viewer is destroyed when
// the call returns; a modeless one stays for the program run and the call returns at once.
// Title: caption before " [file]"; PrevCap1/NextCap1 and PrevCap2/NextCap2: hints of the
// section and error buttons; SrchText1/SrchText2: the section and error markers; Filter:
// "Log files|*.log|all|*.*" style filter of "&Open"; APos: position for PlaceForm; Line:
// 1-based line for the caret, 0 for the end; CodePage: 0 for automatic.
void ShowTextFile(const QString &Title, const QString &TextDatei, const QString &PrevCap1,
                  const QString &NextCap1, const QString &SrchText1, const QString &PrevCap2,
                  const QString &NextCap2, const QString &SrchText2, const QString &Filter, QPoint APos,
                  int Line, TShowDlgType DlgType, TShowDlgButtons Buttons,
                  const TPrinterSettings &PrtSettings, int CodePage = 0);

// The viewer shown by ShowTextFile, or nullptr while there is none (for tests and for
// closing it at program end).
class TShowTextDialog;
TShowTextDialog *ShowTextDialog();

// The code pages the viewer offers: display text "name - (number)" and number; the first
// entry is " Automatic" with 0.
using TCodePageList = QList<std::pair<QString, int>>;
TCodePageList AvailableCodePages();

// The read-only viewer of text and log files: section and error navigation by the
// caller's markers, search, code page, font, printing, deleting text or the file.
class TShowTextDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TShowTextDialog(QWidget *AParent = nullptr);
    ~TShowTextDialog() override;

    // See ShowTextFile.
    void Execute(const QString &Title, const QString &TextDatei, const QString &PrevCap1,
                 const QString &NextCap1, const QString &SrchText1, const QString &PrevCap2,
                 const QString &NextCap2, const QString &SrchText2, const QString &Filter, QPoint APos,
                 int Line, TShowDlgType DlgType, TShowDlgButtons Buttons, const TPrinterSettings &PrtSettings,
                 int CodePage = 0);
    void Execute(const QString &Title, const QString &TextDatei, const QString &PrevCap1,
                 const QString &NextCap1, const QString &SrchText1, const QString &PrevCap2,
                 const QString &NextCap2, const QString &SrchText2, const QString &Filter, QPoint APos,
                 int Line, TShowDlgType DlgType, TShowDlgButtons Buttons, int CodePage = 0);

    // Reads position, size and text font from the "View" section of AIniName, if it exists.
    void LoadViewSettings(const QString &AIniName);

    const QString &TextName() const { return FTextName; }
    int CodePage() const { return FCodePage; }
    const TPrinterSettings &PrinterSettings() const { return FPrinterSettings; }
    // The text area (for tests and screenshots).
    TTextView *TextView() const { return FView; }

    // Prints the lines from AFirstLine to ALastLine (0-based, -1 for the last) on APrinter,
    // as the print button does after its dialog. Returns false when nothing was printed.
    bool PrintLines(class QPrinter &APrinter, int AFirstLine, int ALastLine);

protected:
    void showEvent(QShowEvent *AEvent) override;
    void hideEvent(QHideEvent *AEvent) override;
    void reject() override;

private:
    void ApplyButtons(TShowDlgButtons AButtons);
    bool LoadFile(const QString &AName);
    void ShowFile();
    void UpdateLinePos();
    bool Search(const QString &AText, bool ADown, bool AScrollMore);
    void FindNext(bool AReverse);
    void Navigate(bool ASection, bool ADown);
    void ShowCodePages();
    void SelectFont();
    void OpenFile();
    void Reload();
    // With "Follow" on, the file is shown again whenever it changes, its end in view.
    void FollowFile();
    void DeleteText(bool AAnsi);
    void DeleteClicked();
    QString EditRefusal() const;
    void SetReadOnlyReason(const QString &AReason);
    void ReportChangeError(const QString &AText, int AError);
    void Print();
    void PreselectPrinter();
    void SaveViewSettings();
    void ShowSearch();

    QString FTextName;
    QString FTitle;
    QString FFilter;
    QString SectText;
    QString ErrText;
    int LPos = 0;
    TShowDlgType FDlgType = stShow;
    int FCodePage = 0;
    TCodePageList CodePageList;
    TPrinterSettings FPrinterSettings;
    QString FIniName;
    bool PosFromIni = false;
    int LWidth = 0;
    bool FPrinting = false;
    int FLoadError = 0;      // errno of the last failed load
    QString FReadOnlyReason; // why the file shown may not be changed; empty when it may

    TTextView *FView;
    TFindDialog *FFindDialog;
    TListSelectDialog *ListSelectDialog;
    QStatusBar *StatusBar;
    QLabel *laLinePos;
    QLabel *laNotice;
    QLabel *laReadOnly;
    QPushButton *bbOpen;
    QPushButton *bbReload;
    QPushButton *bbFont;
    QPushButton *bbCodePage;
    QPushButton *bbPrint;
    QPushButton *bbDelete;
    QPushButton *bbSearch;
    QPushButton *bbPrevSect;
    QPushButton *bbNextSect;
    QPushButton *bbPrevErr;
    QPushButton *bbNextErr;
    QPushButton *bbClose;
    QCheckBox *cbFollow;
    QFileSystemWatcher *FWatcher;
};
