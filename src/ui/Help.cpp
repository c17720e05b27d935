#include "ui/Help.h"

#include "config/ProgramEnv.h"
#include "ui/ShowMessageDlg.h"
#include "util/Translate.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QShortcut>
#include <QStandardPaths>
#include <QUrl>

namespace {

QStringList &TestFolders()
{
    static QStringList folders;
    return folders;
}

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
    if (!page.isEmpty()) {
        QUrl url = QUrl::fromLocalFile(page);
        if (const QString anchor = ATopic.section(u'#', 1); !anchor.isEmpty())
            url.setFragment(anchor);
        if (QDesktopServices::openUrl(url))
            return true;
        // Platforms without desktop services of their own (offscreen, a bare X server).
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!opener.isEmpty() && QProcess::startDetached(opener, {url.toString(QUrl::FullyEncoded)}))
            return true;
    }
    ErrorMsgDlg(Tr("Help is not available on this system!"));
    return false;
}

void AddHelpKey(QWidget *AForm, std::function<QString()> ATopic)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F1), AForm);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, AForm,
                     [topic = std::move(ATopic)] { ShowHelp(topic()); });
}
