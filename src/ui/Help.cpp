#include "ui/Help.h"

#include "config/ProgramEnv.h"
#include "platform/DesktopUser.h"
#include "ui/ShowMessageDlg.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>
#include <unistd.h>

namespace {

QStringList &TestFolders()
{
    static QStringList folders;
    return folders;
}

// True when AUrl is a local file in the folder of a help page; a link elsewhere leaves
// the help and goes to a browser.
bool IsHelpPage(const QUrl &AUrl)
{
    if (!AUrl.isLocalFile())
        return false;
    const QString folder = QFileInfo(AUrl.toLocalFile()).canonicalPath();
    const QStringList folders = HelpFolders();
    return !folder.isEmpty() && std::any_of(folders.begin(), folders.end(), [&folder](const QString &AHelp) {
        const QString help = QFileInfo(AHelp).canonicalFilePath();
        return !help.isEmpty() && (folder == help || folder.startsWith(help + u'/'));
    });
}

// The pages in a browser of the program's own: links between pages, back and forward,
// and the way out to a real browser.
class THelpWindow : public QWidget
{
public:
    THelpWindow()
    {
        setObjectName(QStringLiteral("HelpWindow"));
        setAttribute(Qt::WA_DeleteOnClose, false);
        // An open help window does not keep the program running once its window closed.
        setAttribute(Qt::WA_QuitOnClose, false);
        resize(760, 620);
        auto *close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(close, &QShortcut::activated, this, &QWidget::close);
        FBrowser = new QTextBrowser(this);
        FBrowser->setObjectName(QStringLiteral("tbHelp"));
        FBrowser->setAccessibleName(Tr("Help page"));
        // Every link is looked at here: pages of the help stay, the rest goes to a browser.
        FBrowser->setOpenLinks(false);
        FBack = NewButton("bbBack", Tr("&Back"), QStyle::SP_ArrowBack);
        FForward = NewButton("bbForward", Tr("&Forward"), QStyle::SP_ArrowForward);
        QPushButton *contents = NewButton("bbContents", Tr("&Contents"), QStyle::SP_DirHomeIcon);
        QPushButton *browser = NewButton("bbBrowser", Tr("Open in &browser"), QStyle::SP_DesktopIcon);
        FBack->setShortcut(QKeySequence::Back);
        FForward->setShortcut(QKeySequence::Forward);
        FBack->setEnabled(false);
        FForward->setEnabled(false);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(FBack);
        buttons->addWidget(FForward);
        buttons->addWidget(contents);
        buttons->addStretch(1);
        buttons->addWidget(browser);
        auto *layout = new QVBoxLayout(this);
        layout->addLayout(buttons);
        layout->addWidget(FBrowser, 1);

        connect(FBack, &QPushButton::clicked, FBrowser, &QTextBrowser::backward);
        connect(FForward, &QPushButton::clicked, FBrowser, &QTextBrowser::forward);
        connect(FBrowser, &QTextBrowser::backwardAvailable, FBack, &QPushButton::setEnabled);
        connect(FBrowser, &QTextBrowser::forwardAvailable, FForward, &QPushButton::setEnabled);
        connect(FBrowser, &QTextBrowser::sourceChanged, this, [this] {
            setWindowTitle(Tr("AkStarter help") + QStringLiteral(" - ") + FBrowser->documentTitle());
        });
        // Queued: a link taken with the keyboard is still being handled when the signal
        // comes, and a new page loaded in the middle of that is undone.
        connect(
            FBrowser, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &AUrl) {
                const QUrl target = FBrowser->source().resolved(AUrl);
                if (IsHelpPage(target))
                    FBrowser->setSource(target);
                else
                    OpenInBrowser(target);
            },
            Qt::QueuedConnection);
        connect(contents, &QPushButton::clicked, this, [this] {
            if (const QString page = FindHelpPage(QStringLiteral("index.html")); !page.isEmpty())
                FBrowser->setSource(QUrl::fromLocalFile(page));
        });
        connect(browser, &QPushButton::clicked, this, [this] { OpenInBrowser(FBrowser->source()); });
    }

    void Show(const QUrl &AUrl)
    {
        FBrowser->setSource(AUrl);
        show();
        raise();
        activateWindow();
        FBrowser->setFocus();
    }

private:
    QPushButton *NewButton(const char *AName, const QString &ACaption, QStyle::StandardPixmap AIcon)
    {
        auto *button = new QPushButton(style()->standardIcon(AIcon), ACaption, this);
        button->setObjectName(QString::fromLatin1(AName));
        button->setAutoDefault(false);
        return button;
    }

    QTextBrowser *FBrowser;
    QPushButton *FBack;
    QPushButton *FForward;
};

QPointer<THelpWindow> GHelpWindow;

} // namespace

QStringList HelpFolders()
{
    if (!TestFolders().isEmpty())
        return TestFolders();
    const QString programDir = QCoreApplication::applicationDirPath();
    QStringList folders{QDir::cleanPath(programDir + QStringLiteral("/../share/akstarter/help"))};
    // Running from the build tree: the pages of the source.
    const QString buildDir = QStringLiteral(AK_HELP_BUILD_DIR);
    if (!programDir.isEmpty() && QDir::cleanPath(programDir).startsWith(QDir::cleanPath(buildDir) + u'/'))
        folders.append(QStringLiteral(AK_HELP_SOURCE_DIR));
    return folders;
}

void SetHelpFolders(const QStringList &AFolders)
{
    TestFolders() = AFolders;
}

QString FindHelpPage(const QString &ATopic)
{
    const QString page = ATopic.section(u'#', 0, 0);
    // A topic names a page in the folder, nothing above or beside it.
    if (page.isEmpty() || page.contains(u'/') || page == QLatin1String("..") || page == QLatin1String("."))
        return QString();
    const QString language = ProgramEnv().LanguageCode;
    for (const QString &folder : HelpFolders()) {
        QStringList candidates;
        if (!language.isEmpty())
            candidates << folder + u'/' + language + u'/' + page;
        candidates << folder + u'/' + page;
        for (const QString &candidate : candidates)
            if (QFileInfo(candidate).isFile())
                return QFileInfo(candidate).absoluteFilePath();
    }
    return QString();
}

bool ShowHelp(const QString &ATopic)
{
    const QString page = FindHelpPage(ATopic);
    if (page.isEmpty()) {
        ErrorMsgDlg(Tr("Help is not available on this system!"));
        return false;
    }
    QUrl url = QUrl::fromLocalFile(page);
    if (const QString anchor = ATopic.section(u'#', 1); !anchor.isEmpty())
        url.setFragment(anchor);
    // Over the modal dialog that asked, which would otherwise block it.
    QWidget *owner = QApplication::activeModalWidget();
    if (!GHelpWindow)
        GHelpWindow = new THelpWindow;
    if (GHelpWindow->parentWidget() != owner) {
        const bool visible = GHelpWindow->isVisible();
        GHelpWindow->setParent(owner, Qt::Window);
        GHelpWindow->setVisible(visible);
    }
    GHelpWindow->Show(url);
    return true;
}

bool OpenInBrowser(const QUrl &AUrl)
{
    if (geteuid() != 0) {
        if (QDesktopServices::openUrl(AUrl))
            return true;
        // Platforms without desktop services of their own (offscreen, a bare X server).
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!opener.isEmpty() && QProcess::startDetached(opener, {AUrl.toString(QUrl::FullyEncoded)}))
            return true;
        ErrorMsgDlg(SafeFormat(Tr("No browser could be started for \"%s\"."), AUrl.toDisplayString()));
        return false;
    }
    // A browser run as root would run the web as root; the desktop user's does not.
    const std::optional<uid_t> user = DesktopUserId();
    if (!user) {
        ErrorMsgDlg(SafeFormat(Tr("AkStarter runs as root and starts no browser as root. Open \"%s\" in your "
                                  "browser yourself."),
                               AUrl.toDisplayString()));
        return false;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    const QString error = opener.isEmpty()
                              ? Tr("xdg-open is missing")
                              : StartAsDesktopUser(*user, opener, {AUrl.toString(QUrl::FullyEncoded)});
    if (error.isEmpty())
        return true;
    ErrorMsgDlg(
        SafeFormat(Tr("No browser could be started for \"%0:s\": %1:s"), AUrl.toDisplayString(), error));
    return false;
}

void AddHelpKey(QWidget *AForm, std::function<QString()> ATopic)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F1), AForm);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, AForm,
                     [topic = std::move(ATopic)] { ShowHelp(topic()); });
}
