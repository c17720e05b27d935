/*
 * Shows a text or log file in one shared viewer window that can search it, jump between section
 * and error markers, follow new lines, delete text or the whole file, change font and code page,
 * and print. ShowTextFile creates the window on first use through the guarded pointer of Viewer,
 * loads its place and font from the settings file ReadPrinterSettings last recorded, and calls
 * Execute, which shows it modally or not. Every load goes through LoadFile, which reads with the
 * current code page and decides whether edits are refused; ShowFile, Reload, FollowFile and
 * OpenFile build on it. Navigation reuses Search with the find dialog's options, and printing lays
 * out pages in tenths of a millimetre.
 */
#include "ui/ShowTextDlg.h"

#include "config/UnicodeIniFile.h"
#include "ui/DlgHelpers.h"
#include "ui/FindDlg.h"
#include "ui/FormUtils.h"
#include "ui/ListSelectDlg.h"
#include "ui/ShowMessageDlg.h"
#include "ui/TextView.h"
#include "util/AnsiCodec.h"
#include "util/Errors.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/TextFile.h"
#include "util/Translate.h"
#include "util/TrustedPath.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Settings-file section holding the window's place, size and font, read by LoadViewSettings and
// written by SaveViewSettings.
const QString ViewSection = QStringLiteral("View");

// The settings file ReadPrinterSettings remembered for the viewer.
QString &ViewerIniName()
{
    // Set by each ReadPrinterSettings call, even with an empty name, and read only when
    // ShowTextFile creates a new viewer.
    static QString name;
    return name;
}

QPointer<TShowTextDialog> &Viewer()
{
    // The QPointer turns null when the viewer is deleted, so ShowTextFile knows to build a new
    // one.
    static QPointer<TShowTextDialog> viewer;
    return viewer;
}

void ApplyFontStyle(QFont &AFont, int AStyle)
{
    // AStyle holds the fs flags as bits; FontStyleOf gives the same bits back, so the FontStyle
    // value round-trips through the settings file.
    AFont.setBold(AStyle & fsBold);
    AFont.setItalic(AStyle & fsItalic);
    AFont.setUnderline(AStyle & fsUnderline);
    AFont.setStrikeOut(AStyle & fsStrikeOut);
}

int FontStyleOf(const QFont &AFont)
{
    return (AFont.bold() ? fsBold : 0) | (AFont.italic() ? fsItalic : 0) |
           (AFont.underline() ? fsUnderline : 0) | (AFont.strikeOut() ? fsStrikeOut : 0);
}

// "Log files|*.log|all|*.*" as a Qt name filter: "Log files (*.log);;all (*)".
QString QtNameFilter(const QString &AFilter)
{
    // Parts come in caption and pattern pairs, and a trailing caption without a pattern is
    // dropped. Semicolons between patterns become blanks, and a lone *.* becomes *. Example:
    // Text|*.txt;*.log gives Text (*.txt *.log).
    const QStringList parts = AFilter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        if (patterns == QStringLiteral("*.*"))
            patterns = QStringLiteral("*");
        filters << parts[i] + QStringLiteral(" (") + patterns + u')';
    }
    return filters.join(QStringLiteral(";;"));
}

bool IsAsciiWordChar(QChar c)
{
    // Only ASCII letters and digits count as word characters, so whole-word search treats every
    // other character, accented letters included, as a boundary.
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// A text without letters matches the same with and without case: the faster exact search
// serves both (the error marker "  *** " is such a text).
bool HasCase(const QString &AText)
{
    // A character whose lower and upper forms differ is a letter with case; digits, blanks and
    // punctuation have equal forms.
    for (const QChar c : AText)
        if (c.toLower() != c.toUpper())
            return true;
    return false;
}

QPushButton *NewGlyphButton(QWidget *AParent, const char *AObjectName, const QString &AHint,
                            const QIcon &AIcon)
{
    auto *button = new QPushButton(AParent);
    button->setObjectName(QLatin1String(AObjectName));
    button->setIcon(AIcon);
    button->setToolTip(AHint);
    button->setAccessibleName(AHint);
    return button;
}

QPushButton *NewTextButton(QWidget *AParent, const char *AObjectName, const QString &ACaption)
{
    auto *button = new QPushButton(ACaption, AParent);
    button->setObjectName(QLatin1String(AObjectName));
    // Without auto-default, giving one of these buttons focus does not make Enter press it.
    button->setAutoDefault(false);
    return button;
}

// Bold letters as a glyph.
QIcon LetterIcon(const QString &AThemeName, const QPalette &APalette, const QString &ALetters, int APixelSize)
{
    // Draws in a 32 by 32 square with the color handed to the callback, so the letters follow the
    // palette; APixelSize lets two lines of letters fit.
    return ThemedIcon(AThemeName, APalette, [ALetters, APixelSize](QPainter &painter, const QColor &color) {
        QFont font = painter.font();
        font.setPixelSize(APixelSize);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, ALetters);
    });
}

// A triangle pointing up or down, with a bar for the "error" buttons.
QIcon ArrowIcon(const QString &AThemeName, const QPalette &APalette, bool ADown, bool ABar)
{
    // Points lie in the same 32 by 32 square; the red bar sits under a down arrow and above an up
    // arrow.
    return ThemedIcon(AThemeName, APalette, [ADown, ABar](QPainter &painter, const QColor &color) {
        QPainterPath path;
        if (ADown) {
            path.moveTo(6, 10);
            path.lineTo(26, 10);
            path.lineTo(16, 24);
        } else {
            path.moveTo(6, 22);
            path.lineTo(26, 22);
            path.lineTo(16, 8);
        }
        path.closeSubpath();
        painter.fillPath(path, color);
        if (ABar)
            painter.fillRect(ADown ? QRect(6, 26, 20, 3) : QRect(6, 3, 20, 3), Qt::red);
    });
}

} // namespace

// ---- Printer settings --------------------------------------------------------------------

void ReadPrinterSettings(const QString &AIniName, const QString &ASection, TPrinterSettings &Settings)
{
    // The name is recorded before any check, so the next viewer created uses it for its own
    // settings even when the section is empty.
    ViewerIniName() = AIniName;
    if (AIniName.isEmpty() || ASection.isEmpty())
        return;
    // Init runs only when both names are given, otherwise Settings stay as the caller had them;
    // after a failed open they keep the Init values.
    Settings.Init();
    std::unique_ptr<TUnicodeIniFile> ini;
    try {
        ini = TUnicodeIniFile::CreateForRead(AIniName);
    } catch (const EExtFileStreamError &error) {
        qWarning("%s", qPrintable(error.Message()));
        return;
    }
    // Each key falls back to the value already in Settings, so missing keys keep the defaults from
    // Init.
    Settings.PrtName = ini->ReadString(ASection, QStringLiteral("Printer"), Settings.PrtName);
    Settings.Margins.Top = ini->ReadInteger(ASection, QStringLiteral("TopMargin"), Settings.Margins.Top);
    Settings.Margins.Bottom =
        ini->ReadInteger(ASection, QStringLiteral("BottomMargin"), Settings.Margins.Bottom);
    Settings.Margins.Left = ini->ReadInteger(ASection, QStringLiteral("LeftMargin"), Settings.Margins.Left);
    Settings.Margins.Right =
        ini->ReadInteger(ASection, QStringLiteral("RightMargin"), Settings.Margins.Right);
    Settings.FontName = ini->ReadString(ASection, QStringLiteral("FontName"), Settings.FontName);
    Settings.FontSize = ini->ReadInteger(ASection, QStringLiteral("FontSize"), Settings.FontSize);
    // Only the low eight bits of the style are kept.
    Settings.FontStyle = uint8_t(ini->ReadInteger(ASection, QStringLiteral("FontStyle"), 0) & 0xFF);
    const int orientation = ini->ReadInteger(ASection, QStringLiteral("Orientation"), 0);
    // Anything other than 0 or 1 becomes 0; PrintLines treats 1 as landscape and every other value
    // as portrait.
    Settings.Orientation = orientation < 0 || orientation > 1 ? 0 : uint8_t(orientation);
}

// ---- Code pages --------------------------------------------------------------------------

TCodePageList AvailableCodePages()
{
    // Entries read "description - (number)" and are sorted by that text, not by number.
    TCodePageList list;
    for (const TCodePageInfo &page : SupportedCodePages())
        list.append({SafeFormat(QStringLiteral("%s - (%u)"), page.Description, page.Number), page.Number});
    std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // The leading blank keeps it first in any sorted view.
    list.prepend({u' ' + DTr("Automatic"), 0});
    return list;
}

// ---- The viewer --------------------------------------------------------------------------

TShowTextDialog *ShowTextDialog()
{
    // Null until ShowTextFile first creates the viewer, and null again once it has been deleted.
    return Viewer();
}

void ShowTextFile(const QString &Title, const QString &TextDatei, const QString &PrevCap1,
                  const QString &NextCap1, const QString &SrchText1, const QString &PrevCap2,
                  const QString &NextCap2, const QString &SrchText2, const QString &Filter, QPoint APos,
                  int Line, TShowDlgType DlgType, TShowDlgButtons Buttons,
                  const TPrinterSettings &PrtSettings, int CodePage)
{
    QPointer<TShowTextDialog> &viewer = Viewer();
    if (!viewer) {
        viewer = new TShowTextDialog;
        // The viewer has no parent, so it is deleted here at quit, which also saves its view
        // settings in the destructor; going through Viewer() means an already deleted viewer is
        // never deleted twice.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, viewer, [] { delete Viewer(); });
        // Window settings load only for a new viewer; later calls keep the window as the user left
        // it.
        viewer->LoadViewSettings(ViewerIniName());
    }
    // A modal call that only brought a visible modeless viewer forward must not end it.
    const bool wasVisible = viewer->isVisible();
    viewer->Execute(Title, TextDatei, PrevCap1, NextCap1, SrchText1, PrevCap2, NextCap2, SrchText2, Filter,
                    APos, Line, DlgType, Buttons, PrtSettings, CodePage);
    // A modal call on a viewer that was not visible deletes it after exec returns, saving its
    // settings, so the next call builds a fresh one.
    if (DlgType == stModal && !wasVisible)
        delete viewer;
}

// Builds all controls once; Execute decides for each call which buttons show and what their hints
// say.
TShowTextDialog::TShowTextDialog(QWidget *AParent)
    : QDialog(AParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ShowTextDialog"));
    setSizeGripEnabled(true);
    const QPalette &pal = palette();

    bbOpen = NewTextButton(this, "bbOpen", DTr("&Open"));
    bbReload = NewGlyphButton(
        this, "bbReload", DTr("Update"),
        ThemedIcon(QStringLiteral("view-refresh"), pal, [](QPainter &painter, const QColor &c) {
            painter.setPen(QPen(c, 3));
            // Qt measures arc angles in sixteenths of a degree: the arc starts at 60 degrees and
            // sweeps 280, leaving a gap where the arrow head is drawn.
            painter.drawArc(QRect(7, 7, 18, 18), 60 * 16, 280 * 16);
            painter.setBrush(c);
            painter.drawPolygon(QPolygon({QPoint(18, 2), QPoint(26, 8), QPoint(17, 12)}));
        }));
    bbFont =
        NewGlyphButton(this, "bbFont", DTr("Select font"),
                       LetterIcon(QStringLiteral("preferences-desktop-font"), pal, QStringLiteral("A"), 24));
    bbCodePage =
        NewGlyphButton(this, "bbCodePage", DTr("Select codepage"),
                       LetterIcon(QStringLiteral("format-text-code"), pal, QStringLiteral("ÄБ\n€"), 13));
    bbPrint = NewTextButton(this, "bbPrint", DTr("&Print"));
    bbDelete = NewTextButton(this, "bbDelete", DTr("&Delete"));
    bbSearch = NewTextButton(this, "bbSearch", DTr("&Search"));
    bbPrevSect =
        NewGlyphButton(this, "bbPrevSect", QString(), ArrowIcon(QStringLiteral("go-up"), pal, false, false));
    bbNextSect =
        NewGlyphButton(this, "bbNextSect", QString(), ArrowIcon(QStringLiteral("go-down"), pal, true, false));
    bbPrevErr = NewGlyphButton(this, "bbPrevErr", QString(), ArrowIcon(QString(), pal, false, true));
    bbNextErr = NewGlyphButton(this, "bbNextErr", QString(), ArrowIcon(QString(), pal, true, true));
    bbClose = NewTextButton(this, "bbClose", DTr("Close"));
    cbFollow = new QCheckBox(DTr("&Follow"), this);
    cbFollow->setObjectName(QStringLiteral("cbFollow"));
    cbFollow->setToolTip(DTr("Show new lines as they are written to the file"));
    FWatcher = new QFileSystemWatcher(this);

    auto *buttons = new QHBoxLayout;
    // No spacing, so the buttons sit side by side as one bar.
    buttons->setSpacing(0);
    for (QPushButton *button : {bbOpen, bbReload, bbFont, bbCodePage, bbPrint, bbDelete, bbSearch, bbPrevSect,
                                bbNextSect, bbPrevErr, bbNextErr})
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(cbFollow);
    buttons->addSpacing(8);
    buttons->addWidget(bbClose);

    FView = new TTextView(this);
    FView->setObjectName(QStringLiteral("TextView"));
    QFont font(QStringLiteral("Courier New"), 8);
    // The style hint and fixed pitch let Qt choose another monospaced font when Courier New is
    // missing.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    FView->setFont(font);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    laLinePos = new QLabel(StatusBar);
    laLinePos->setObjectName(QStringLiteral("laLinePos"));
    laLinePos->setMinimumWidth(200);
    laNotice = new QLabel(StatusBar);
    laNotice->setObjectName(QStringLiteral("laNotice"));
    laNotice->setMinimumWidth(50);
    StatusBar->addWidget(laLinePos);
    StatusBar->addWidget(laNotice, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(4);
    layout->addLayout(buttons);
    laReadOnly = new QLabel(this);
    laReadOnly->setObjectName(QStringLiteral("laReadOnly"));
    laReadOnly->setWordWrap(true);
    laReadOnly->setTextFormat(Qt::PlainText);
    laReadOnly->hide();
    layout->addWidget(laReadOnly);
    layout->addWidget(FView, 1);
    layout->addWidget(StatusBar);
    resize(720, 520);
    // LWidth keeps the width between showings: hideEvent stores it and Execute restores it.
    LWidth = width();

    FFindDialog = new TFindDialog(this);
    ListSelectDialog = new TListSelectDialog(this);
    // Code pages keep the order of CodePageList, which puts Automatic first.
    ListSelectDialog->SetSorted(false);

    connect(bbOpen, &QPushButton::clicked, this, &TShowTextDialog::OpenFile);
    connect(bbReload, &QPushButton::clicked, this, &TShowTextDialog::Reload);
    connect(cbFollow, &QCheckBox::toggled, this, &TShowTextDialog::FollowFile);
    // Both the box and the watcher run FollowFile; each change notice reloads the file and renews
    // the watch.
    connect(FWatcher, &QFileSystemWatcher::fileChanged, this, &TShowTextDialog::FollowFile);
    connect(bbFont, &QPushButton::clicked, this, &TShowTextDialog::SelectFont);
    connect(bbCodePage, &QPushButton::clicked, this, &TShowTextDialog::ShowCodePages);
    connect(bbPrint, &QPushButton::clicked, this, &TShowTextDialog::Print);
    connect(bbDelete, &QPushButton::clicked, this, &TShowTextDialog::DeleteClicked);
    connect(bbSearch, &QPushButton::clicked, this, &TShowTextDialog::ShowSearch);
    connect(bbPrevSect, &QPushButton::clicked, this, [this] { Navigate(true, false); });
    connect(bbNextSect, &QPushButton::clicked, this, [this] { Navigate(true, true); });
    connect(bbPrevErr, &QPushButton::clicked, this, [this] { Navigate(false, false); });
    connect(bbNextErr, &QPushButton::clicked, this, [this] { Navigate(false, true); });
    connect(bbClose, &QPushButton::clicked, this, &TShowTextDialog::reject);
    connect(FView, &TTextView::CaretMoved, this, &TShowTextDialog::UpdateLinePos);
    connect(FView, &TTextView::DeleteRequested, this, [this] { DeleteText(true); });
    connect(FFindDialog, &TFindDialog::FindNext, this, [this] { FindNext(false); });
    // Picking a code page reloads the file with it at once.
    connect(ListSelectDialog, &TListSelectDialog::OnSelect, this, [this](int ACodePage) {
        FCodePage = ACodePage;
        ShowFile();
    });

    // The window sees these keys before its controls do.
    auto addKey = [this](const QKeySequence &AKey, auto AAction) {
        auto *shortcut = new QShortcut(AKey, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, AAction);
    };
    addKey(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { ShowSearch(); });
    addKey(QKeySequence(Qt::Key_F3), [this] { FindNext(false); });
    addKey(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindNext(true); });
    AddHintKey(this);
    // Default printer settings apply until a call supplies its own.
    FPrinterSettings.Init();
}

TShowTextDialog::~TShowTextDialog()
{
    // Saving here covers both deletions, after a modal call and at program exit.
    SaveViewSettings();
}

void TShowTextDialog::LoadViewSettings(const QString &AIniName)
{
    // Only an existing file is read; FIniName is set after a successful open, so SaveViewSettings
    // writes only to a file this method could read.
    if (AIniName.isEmpty() || !QFileInfo(AIniName).isFile())
        return;
    std::unique_ptr<TUnicodeIniFile> ini;
    try {
        ini = TUnicodeIniFile::CreateForRead(AIniName);
    } catch (const EExtFileStreamError &error) {
        qWarning("%s", qPrintable(error.Message()));
        return;
    }
    FIniName = AIniName;
    // Without a remembered place the window is placed as the caller asks, not left where
    // a window that was never shown happens to be (the screen's corner).
    PosFromIni = ini->ValueExists(ViewSection, QStringLiteral("Top")) &&
                 ini->ValueExists(ViewSection, QStringLiteral("Left"));
    // The present frame and size serve as defaults for keys that are missing.
    const QRect frame = frameGeometry();
    const int top = ini->ReadInteger(ViewSection, QStringLiteral("Top"), frame.top());
    const int left = ini->ReadInteger(ViewSection, QStringLiteral("Left"), frame.left());
    const int height = ini->ReadInteger(ViewSection, QStringLiteral("Height"), this->height());
    const int width = ini->ReadInteger(ViewSection, QStringLiteral("Width"), this->width());
    move(left, top);
    // The width never drops below the layout's minimum, nor the height below 150 pixels.
    resize(qMax(width, minimumSizeHint().width()), qMax(height, 150));
    LWidth = this->width();
    QFont font = FView->font();
    font.setFamily(ini->ReadString(ViewSection, QStringLiteral("FontName"), font.family()));
    // Font size is bounded to 4 to 72 points.
    font.setPointSize(
        qBound(4, ini->ReadInteger(ViewSection, QStringLiteral("FontSize"), font.pointSize()), 72));
    ApplyFontStyle(font, ini->ReadInteger(ViewSection, QStringLiteral("FontStyle"), 0));
    FView->setFont(font);
}

void TShowTextDialog::SaveViewSettings()
{
    // Writes nothing unless LoadViewSettings found the file, and only while it still exists.
    if (FIniName.isEmpty() || !QFileInfo(FIniName).isFile())
        return;
    try {
        auto ini = TUnicodeIniFile::CreateForWrite(FIniName, false);
        const QRect frame = frameGeometry();
        ini->WriteInteger(ViewSection, QStringLiteral("Top"), frame.top());
        ini->WriteInteger(ViewSection, QStringLiteral("Left"), frame.left());
        ini->WriteInteger(ViewSection, QStringLiteral("Height"), height());
        ini->WriteInteger(ViewSection, QStringLiteral("Width"), width());
        ini->WriteString(ViewSection, QStringLiteral("FontName"), FView->font().family());
        ini->WriteInteger(ViewSection, QStringLiteral("FontSize"), FView->font().pointSize());
        ini->WriteInteger(ViewSection, QStringLiteral("FontStyle"), FontStyleOf(FView->font()));
        ini->Close();
    } catch (const std::exception &error) {
        // A destructor cannot report to the user; the settings stay as they were.
        qWarning("%s", error.what());
    }
}

void TShowTextDialog::Execute(const QString &Title, const QString &TextDatei, const QString &PrevCap1,
                              const QString &NextCap1, const QString &SrchText1, const QString &PrevCap2,
                              const QString &NextCap2, const QString &SrchText2, const QString &Filter,
                              QPoint APos, int Line, TShowDlgType DlgType, TShowDlgButtons Buttons,
                              const TPrinterSettings &PrtSettings, int CodePage)
{
    // Stores the printer settings, then runs the plain overload; calls without them keep the
    // printer settings of the previous call.
    FPrinterSettings = PrtSettings;
    Execute(Title, TextDatei, PrevCap1, NextCap1, SrchText1, PrevCap2, NextCap2, SrchText2, Filter, APos,
            Line, DlgType, Buttons, CodePage);
}

void TShowTextDialog::Execute(const QString &Title, const QString &TextDatei, const QString &PrevCap1,
                              const QString &NextCap1, const QString &SrchText1, const QString &PrevCap2,
                              const QString &NextCap2, const QString &SrchText2, const QString &Filter,
                              QPoint APos, int Line, TShowDlgType DlgType, TShowDlgButtons Buttons,
                              int CodePage)
{
    // A viewer already on screen only swaps in the file, when it exists, and comes to the front;
    // title, filter, markers, buttons and dialog type keep their earlier values, and even a modal
    // call returns at once.
    if (isVisible()) {
        if (QFileInfo::exists(TextDatei)) {
            FTextName = TextDatei;
            ShowFile();
        }
        raise();
        activateWindow();
        return;
    }
    // A place remembered in the settings file wins over APos.
    if (!PosFromIni)
        PlaceForm(this, APos);
    FTitle = Title;
    setWindowTitle(Title + QStringLiteral(" [") + TextDatei + u']');
    FFilter = Filter;
    LPos = Line;
    SectText = SrchText1;
    ErrText = SrchText2;
    for (auto [button, hint] : {std::pair{bbPrevSect, PrevCap1}, std::pair{bbNextSect, NextCap1},
                                std::pair{bbPrevErr, PrevCap2}, std::pair{bbNextErr, NextCap2}}) {
        button->setToolTip(hint);
        button->setAccessibleName(hint);
    }
    ApplyButtons(Buttons);
    // The code page list is built once, the first time a caller offers the button.
    if ((Buttons & ShowDlgButton(sbCodepage)) && CodePageList.isEmpty())
        CodePageList = AvailableCodePages();
    // The caller's code page applies only while the viewer is on Automatic (0); a page picked from
    // the list stays for later calls.
    if (FCodePage == 0)
        FCodePage = CodePage;
    FDlgType = DlgType;

    // A missing file ends the call after the message, without showing the window.
    if (!QFileInfo::exists(TextDatei)) {
        ErrorMsgDlg(u'|' + DTr("File: ") + SafeFormat(DTr("\"%s\" not found!"), TextDatei));
        return;
    }
    FTextName = TextDatei;
    // Restores the width from the last showing while keeping the current height.
    resize(LWidth, height());
    laNotice->clear();
    // Modal calls block in exec until the viewer is closed; modeless calls return with it on
    // screen.
    if (DlgType == stModal) {
        setModal(true);
        ShowFile();
        exec();
    } else {
        setModal(false);
        ShowFile();
        show();
        raise();
        activateWindow();
    }
}

void TShowTextDialog::ApplyButtons(TShowDlgButtons AButtons)
{
    // Each flag of AButtons controls its buttons: sbOpen shows both Open and Update, and sbSection
    // and sbError each show a pair.
    auto visible = [AButtons](TShowDlgBtn AButton) { return (AButtons & ShowDlgButton(AButton)) != 0; };
    bbOpen->setVisible(visible(sbOpen));
    bbReload->setVisible(visible(sbOpen));
    bbDelete->setVisible(visible(sbErase));
    bbPrint->setVisible(visible(sbPrint));
    bbSearch->setVisible(visible(sbSearch));
    bbPrevSect->setVisible(visible(sbSection));
    bbNextSect->setVisible(visible(sbSection));
    bbPrevErr->setVisible(visible(sbError));
    bbNextErr->setVisible(visible(sbError));
    bbFont->setVisible(visible(sbFont));
    bbCodePage->setVisible(visible(sbCodepage));
}

void TShowTextDialog::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    ClampForm(this);
    // The printer choice is checked again at each showing, since printers may have come or gone.
    PreselectPrinter();
    FView->setFocus();
    // The caret may need the final size to be scrolled into view.
    if (FView->CaretPos() == FView->Text().size())
        FView->ScrollToEnd();
    else
        FView->EnsureVisible(FView->CaretPos());
}

void TShowTextDialog::hideEvent(QHideEvent *AEvent)
{
    // Unchecking Follow runs FollowFile, which drops the watch, so a hidden viewer reloads
    // nothing; the width is kept for the next Execute.
    cbFollow->setChecked(false);
    LWidth = width();
    FFindDialog->hide();
    QDialog::hideEvent(AEvent);
}

void TShowTextDialog::reject()
{
    // Closing a modeless viewer only hides it, so the same instance comes back on the next call.
    if (FDlgType == stModal)
        QDialog::reject();
    else
        hide();
}

void TShowTextDialog::PreselectPrinter()
{
    // Keeps a remembered printer that still exists; otherwise takes the system default, or the
    // first printer when there is no default, and clears the name when there are no printers.
    const QStringList printers = QPrinterInfo::availablePrinterNames();
    if (printers.isEmpty()) {
        FPrinterSettings.PrtName.clear();
    } else if (!printers.contains(FPrinterSettings.PrtName)) {
        const QString defaultName = QPrinterInfo::defaultPrinterName();
        FPrinterSettings.PrtName = defaultName.isEmpty() ? printers.first() : defaultName;
    }
    // Without a printer the print dialog still prints into a PDF file.
    bbPrint->setEnabled(true);
}

bool TShowTextDialog::LoadFile(const QString &AName)
{
    // An empty AName reloads the current file.
    if (!AName.isEmpty())
        FTextName = AName;
    // An encoding failure warns beside the code page button, switches to the system's ANSI code
    // page and reads again, passing false as the third argument only on this retry.
    TTextFileResult result = ReadTextFile(FTextName, FCodePage);
    if (result.Status == TTextFileResult::tsEncoding) {
        ErrorMsgDlgAt(BottomRightPos(bbCodePage), DTr("Invalid code page - the system's default is used!"));
        FCodePage = AnsiCodePage();
        result = ReadTextFile(FTextName, FCodePage, false);
    }
    // FLoadError keeps the system error number for the message; 0 marks success.
    if (result.Status != TTextFileResult::tsOk) {
        FLoadError = result.Error;
        return false;
    }
    FLoadError = 0;
    FView->SetText(std::move(result.Text));
    // Whether edits are refused is decided anew on each load, since the file may now be a
    // different one.
    SetReadOnlyReason(EditRefusal());
    return true;
}

QString TShowTextDialog::EditRefusal() const
{
    // Root edits only what no other account can change or swap for a link, since the
    // rewrite creates a root-owned file wherever the path leads.
    if (::geteuid() != 0)
        return {};
    // A non-empty result refuses edits, and its text is shown as the reason.
    return UntrustedPathReason(QFileInfo(FTextName).absoluteFilePath());
}

void TShowTextDialog::SetReadOnlyReason(const QString &AReason)
{
    FReadOnlyReason = AReason;
    laReadOnly->setText(AReason.isEmpty() ? QString() : SafeFormat(DTr("Read-only: %s"), AReason));
    laReadOnly->setVisible(!AReason.isEmpty());
    // Delete is disabled while a reason is set; DeleteText and DeleteClicked check again for the
    // paths that bypass the button.
    bbDelete->setEnabled(AReason.isEmpty());
}

void TShowTextDialog::ShowFile()
{
    // On failure the view shows the error as its text, each line starting with "*** ", instead of
    // the file.
    if (!LoadFile(QString())) {
        QString text = QStringLiteral("*** ") + SafeFormat(DTr("Error loading file: \"%s\""), FTextName);
        if (FLoadError != 0)
            text += QStringLiteral("\n*** ") + SystemErrorText(FLoadError);
        FView->SetText(text);
        UpdateLinePos();
        return;
    }
    if (LPos > 0 && LPos <= FView->UserLineCount()) {
        FView->SetSelection(FView->LineStart(LPos - 1), 0);
        FView->EnsureVisible(FView->CaretPos());
    } else {
        FView->SetSelection(FView->Text().size(), 0);
        FView->ScrollToEnd();
    }
    UpdateLinePos();
    // Each load resets the find dialog to search upward.
    FFindDialog->SetDown(false);
    // When Follow is on but the watch does not cover this file, as after Execute swapped files,
    // FollowFile moves it over.
    if (cbFollow->isChecked() && !FWatcher->files().contains(FTextName))
        FollowFile();
}

void TShowTextDialog::UpdateLinePos()
{
    // The view counts lines from 0, so the caret's line is shown plus one.
    laLinePos->setText(SafeFormat(DTr(" Line: %u of %u"), FView->LineOfPos(FView->CaretPos()) + 1,
                                  FView->UserLineCount() + 1));
}

bool TShowTextDialog::Search(const QString &AText, bool ADown, bool AScrollMore)
{
    if (AText.isEmpty())
        return false;
    const QString &text = FView->Text();
    // MatchCase, or a text without letters, searches exactly; otherwise case is ignored.
    const Qt::CaseSensitivity cs =
        FFindDialog->MatchCase() || !HasCase(AText) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const bool wholeWord = FFindDialog->WholeWord();
    // A match is a whole word when neither the character before nor the one after it is an ASCII
    // letter or digit; both ends of the text count as boundaries.
    auto isWord = [&](qsizetype APos) {
        const qsizetype end = APos + AText.size();
        return (APos == 0 || !IsAsciiWordChar(text[APos - 1])) &&
               (end >= text.size() || !IsAsciiWordChar(text[end]));
    };
    qsizetype found = -1;
    if (ADown) {
        // Starting after the selection skips the current match, so repeated searches move on; a
        // match rejected as part of a word moves the start one past it.
        qsizetype from = FView->SelStart() + FView->SelLength();
        while ((found = text.indexOf(AText, from, cs)) >= 0 && wholeWord && !isWord(found))
            from = found + 1;
    } else {
        // lastIndexOf finds matches starting at or before from; starting one text length before
        // the selection skips the current match. Example: a three-letter match at 100 restarts the
        // search at 97.
        qsizetype from = FView->SelStart() - AText.size();
        while (from >= 0 && (found = text.lastIndexOf(AText, from, cs)) >= 0 && wholeWord && !isWord(found))
            from = found - 1;
        // lastIndexOf counts a negative from the end of the text, so the loop never passes one;
        // when a rejection stepped from below 0, the last rejected position is discarded.
        if (from < 0)
            found = -1;
    }
    if (found < 0)
        return false;
    FView->SetSelection(found, AText.size());
    FView->EnsureVisible(found);
    // When asked, scrolls two rows further unless the match already sits on the first visible
    // line; Navigate asks only when going down.
    if (AScrollMore && FView->FirstVisibleLine() < FView->LineOfPos(found))
        FView->ScrollRows(2);
    UpdateLinePos();
    return true;
}

void TShowTextDialog::FindNext(bool AReverse)
{
    const QString text = FFindDialog->FindText();
    if (text.isEmpty()) {
        ShowSearch();
        return;
    }
    // Dialog direction XOR AReverse: with the dialog set to down, F3 searches down and Shift+F3
    // up.
    if (!Search(text, FFindDialog->Down() != AReverse, false))
        ErrorMsgDlg(u'|' + SafeFormat(DTr("\"%s\" not found!"), text));
}

void TShowTextDialog::ShowSearch()
{
    // Opens beside the search button, or beside the view when that button is hidden.
    FFindDialog->move(TopRightPos(bbSearch->isVisible() ? static_cast<QWidget *>(bbSearch) : FView));
    FFindDialog->show();
    FFindDialog->raise();
    FFindDialog->activateWindow();
}

void TShowTextDialog::Navigate(bool ASection, bool ADown)
{
    const QString &marker = ASection ? SectText : ErrText;
    // The marker becomes the find text and direction, so F3 afterwards continues the same
    // navigation.
    FFindDialog->SetFindText(marker);
    FFindDialog->SetDown(ADown);
    if (Search(marker, ADown, ADown)) {
        laNotice->clear();
        return;
    }
    laNotice->setText(ASection ? DTr("No further sections!") : DTr("No further errors!"));
    // With no further marker the caret goes to the start or to the end of the text; going down
    // scrolls there only for sections.
    if (!ADown) {
        FView->SetSelection(0, 0);
        FView->EnsureVisible(0);
    } else {
        // The start of the line after the last one.
        const qsizetype pos = FView->Text().size();
        FView->SetSelection(pos, 0);
        if (ASection)
            FView->EnsureVisible(pos);
    }
    UpdateLinePos();
}

void TShowTextDialog::ShowCodePages()
{
    if (CodePageList.isEmpty())
        CodePageList = AvailableCodePages();
    int index = -1;
    // The last entry with the current page wins; -1, no preselection, when none has it.
    for (qsizetype i = 0; i < CodePageList.size(); ++i)
        if (CodePageList[i].second == FCodePage)
            index = int(i);
    ListSelectDialog->Assign(CodePageList, index);
    ListSelectDialog->ShowList(BottomLeftPos(bbCodePage, QPoint(0, 2)), FView->height());
}

void TShowTextDialog::SelectFont()
{
    QFontDialog dialog(FView->font(), this);
    dialog.setObjectName(QStringLiteral("FontDialog"));
    // Offers only monospaced, scalable fonts in Qt's own dialog.
    dialog.setOptions(QFontDialog::MonospacedFonts | QFontDialog::ScalableFonts |
                      QFontDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QFont font = dialog.selectedFont();
    // Picked sizes are bounded to 6 to 24 points, narrower than the 4 to 72 accepted from the
    // settings file.
    font.setPointSize(qBound(6, font.pointSize(), 24));
    FView->setFont(font);
}

void TShowTextDialog::OpenFile()
{
    // Starts in the folder of the current file; QtNameFilter converts FFilter from its pipe form.
    QFileDialog dialog(this, FTitle, FTextName.isEmpty() ? QString() : QFileInfo(FTextName).absolutePath(),
                       QtNameFilter(FFilter));
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString name = dialog.selectedFiles().first();
    // A name that vanished after selection is ignored.
    if (!QFileInfo::exists(name))
        return;
    // Unlike ShowFile, a failed load leaves the old text in the view and reports in a message box.
    if (!LoadFile(name)) {
        ErrorMsgDlg(u'|' + SafeFormat(DTr("Error loading file: \"%s\""), name) + u'\n' +
                    SystemErrorText(FLoadError));
        return;
    }
    UpdateLinePos();
    // The title follows the newly opened file.
    setWindowTitle(FTitle + QStringLiteral(" [") + FTextName + u']');
}

void TShowTextDialog::Reload()
{
    ShowFile();
}

void TShowTextDialog::FollowFile()
{
    // A log that was rotated is a new file: the watch moves over to it.
    if (!FWatcher->files().isEmpty())
        FWatcher->removePaths(FWatcher->files());
    // The watch stays off while Follow is unchecked, the window hidden, or no file named.
    if (!cbFollow->isChecked() || !isVisible() || FTextName.isEmpty())
        return;
    FWatcher->addPath(FTextName);
    if (!LoadFile(QString()))
        return; // gone for a moment while it is replaced; the old text stays
    // After a reload the caret goes to the end so new lines are in view.
    FView->SetSelection(FView->Text().size(), 0);
    FView->ScrollToEnd();
    UpdateLinePos();
}

void TShowTextDialog::DeleteText(bool AAnsi)
{
    // Refused without a selection or while edits are refused for this file.
    if (!FView->HasSelection() || !FReadOnlyReason.isEmpty())
        return;
    if (!ConfirmMsgDlgAt(QPoint(x() + 200, y() + 100), DTr("Delete selected text?")))
        return;
    // The text leaves the view before the write, so after a failed write the view no longer
    // matches the file.
    FView->RemoveSelection();
    // AAnsi writes in the system ANSI code page, otherwise UTF-8 with its byte order mark; the
    // view's own delete request uses ANSI, the Delete button UTF-8.
    const QByteArray bytes =
        AAnsi ? StringToAnsi(FView->Text()) : QByteArrayLiteral("\xEF\xBB\xBF") + FView->Text().toUtf8();
    // ReplaceFileAtomically returns a system error number, 0 on success.
    if (const int error = ReplaceFileAtomically(FTextName, bytes))
        ReportChangeError(DTr("Error writing file \"%s\""), error);
    UpdateLinePos();
}

void TShowTextDialog::ReportChangeError(const QString &AText, int AError)
{
    // A folder changed since the file was opened: say which, and change nothing more.
    const QString reason = AError == EPERM ? EditRefusal() : QString();
    ErrorMsgDlg(u'|' + SafeFormat(AText, FTextName) + u'\n' +
                (reason.isEmpty() ? SystemErrorText(AError) : reason));
    if (!reason.isEmpty())
        SetReadOnlyReason(reason);
}

void TShowTextDialog::DeleteClicked()
{
    // With a selection only that text is deleted; otherwise the file itself, after asking.
    if (FView->HasSelection()) {
        DeleteText(false);
        return;
    }
    if (!FReadOnlyReason.isEmpty())
        return;
    if (ConfirmMsgDlgAt(QPoint(x() + 200, y() + 100),
                        u'|' + SafeFormat(DTr("Delete file \"%s\"?"), FTextName))) {
        // ENOENT counts as success: the file is already gone, so the view is cleared too.
        if (const int error = UnlinkFile(FTextName); error != 0 && error != ENOENT)
            ReportChangeError(DTr("Error deleting file \"%s\""), error);
        else
            FView->Clear();
        UpdateLinePos();
    }
    // A modal viewer closes after the file prompt whatever the answer; with a selection or refused
    // edits it has returned before this.
    if (FDlgType == stModal)
        QDialog::reject();
}

void TShowTextDialog::Print()
{
    // Keeps a second print from starting while one is running.
    if (FPrinting)
        return;
    int first = 0;
    int last = -1;
    // The selection's lines print only when the user agrees; last stays -1, meaning through the
    // end.
    if (FView->HasSelection() && ConfirmMsgDlg(DTr("Print selected lines?"))) {
        first = FView->LineOfPos(FView->SelStart());
        last = FView->LineOfPos(FView->SelStart() + FView->SelLength());
    }
    QPrinter printer(QPrinter::HighResolution);
    // The preselected printer is the one the print dialog offers first.
    if (!FPrinterSettings.PrtName.isEmpty())
        printer.setPrinterName(FPrinterSettings.PrtName);
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    FPrinting = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    PrintLines(printer, first, last);
    QApplication::restoreOverrideCursor();
    FPrinting = false;
}

// Works in tenths of a millimetre: page size is the printable area in millimetres times ten, or
// 2000 by 2900 when the layout reports none.
bool TShowTextDialog::PrintLines(QPrinter &APrinter, int AFirstLine, int ALastLine)
{
    const TPrinterSettings &settings = FPrinterSettings;
    APrinter.setPageOrientation(settings.Orientation == 1 ? QPageLayout::Landscape : QPageLayout::Portrait);
    APrinter.setDocName(windowTitle());
    const QRectF area = APrinter.pageLayout().paintRect(QPageLayout::Millimeter);
    const int pageHeight = area.height() > 0 ? qRound(area.height() * 10) : 2900;
    const int pageWidth = area.width() > 0 ? qRound(area.width() * 10) : 2000;
    const TPrintMargins &m = settings.Margins;
    const int lineHeight = qRound(settings.FontSize * 3.53);
    const int bottom = pageHeight - m.Bottom;
    const int right = pageWidth - m.Right;
    const int fitWidth = right - m.Left;

    QFont font(settings.FontName);
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(qMax(1, lineHeight));
    ApplyFontStyle(font, settings.FontStyle);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetricsF metrics(font, &APrinter);
    const QFontMetricsF boldMetrics(bold, &APrinter);
    // A line fits only when strictly narrower than the space between the margins.
    auto fits = [&](const QString &AText) { return metrics.horizontalAdvance(AText) < fitWidth; };

    QPainter painter;
    if (!painter.begin(&APrinter))
        return false;
    // Tenths of a millimetre from the printable area's top-left corner.
    const qreal scale = APrinter.resolution() / 254.0;
    // An inch holds 254 tenths of a millimetre, so at 600 dpi one unit is about 2.36 device
    // pixels.
    painter.scale(scale, scale);
    painter.setBackground(Qt::white);
    painter.setPen(Qt::black);

    int y = m.Top;
    int page = 0;
    auto draw = [&](int AX, const QString &AText) {
        // y marks the top of a line; the text baseline lies one ascent below it.
        painter.drawText(QPointF(AX, y + metrics.ascent()), AText);
    };
    // Runs before each printed line part: starts a new page once y reaches the bottom margin, and
    // at a page's top prints the title, the right-aligned page number, the file name and a rule,
    // then leaves 20 tenths of space.
    auto headerCheck = [&] {
        if (y >= bottom) {
            y = m.Top;
            APrinter.newPage();
        }
        if (y != m.Top)
            return;
        ++page;
        painter.setFont(bold);
        draw(m.Left, FTitle);
        const QString pageText = SafeFormat(DTr("Page: %u"), page);
        draw(qRound(right - boldMetrics.horizontalAdvance(pageText)), pageText);
        y += lineHeight + 3;
        const QString fileLabel = DTr("File: ");
        // The path is shortened to 80 characters including the label.
        draw(m.Left, fileLabel + ShortenPath(FTextName, 80 - int(fileLabel.size())));
        y += lineHeight + 3;
        painter.drawLine(QPointF(m.Left, y), QPointF(right, y));
        painter.setFont(font);
        y += 20;
    };

    // A negative ALastLine prints through the last user line; a given one is capped at the view's
    // last line.
    const int lastLine = ALastLine < 0 ? FView->UserLineCount() - 1 : qMin(ALastLine, FView->LineCount() - 1);
    for (int line = qMax(0, AFirstLine); line <= lastLine; ++line) {
        QString s = FView->LineText(line);
        QString prefix;
        headerCheck();
        // Wraps lines that do not fit, each continuation starting with "* ". A part takes whole
        // pieces up to and including the earliest blank, backslash, slash or brace while it fits;
        // only when no piece fits is the line cut character by character. Example: if only "abc
        // def " of "abc def ghi" fits, it prints first and "* ghi" follows.
        while (!s.isEmpty() && !fits(prefix + s)) {
            QString chunk;
            for (;;) {
                qsizetype at = -1;
                // "/" too, so Linux paths break between names, not inside one.
                for (const QChar c : {u' ', u'\\', u'/', u'}'}) {
                    const qsizetype pos = s.indexOf(c);
                    if (pos >= 0 && (at < 0 || pos < at))
                        at = pos;
                }
                if (at >= 0 && fits(prefix + chunk + s.left(at + 1))) {
                    chunk += s.left(at + 1);
                    s.remove(0, at + 1);
                    continue;
                }
                if (chunk.isEmpty())
                    while (!s.isEmpty() && fits(prefix + chunk + s.front())) {
                        chunk += s.front();
                        s.remove(0, 1);
                    }
                break;
            }
            // Margins too narrow for even one character: print it anyway rather than loop.
            if (chunk.isEmpty()) {
                chunk = s.left(1);
                s.remove(0, 1);
            }
            draw(m.Left, prefix + chunk);
            prefix = QStringLiteral("* ");
            y += lineHeight + 3;
            headerCheck();
        }
        draw(m.Left, prefix + s);
        y += lineHeight + 3;
    }
    painter.end();
    // False when no line was in range, since then no page was started.
    return page > 0;
}
