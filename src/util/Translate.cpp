/*
 * Wraps GNU gettext lookups in the program's two text domains and returns each result as a QString
 * decoded from UTF-8. InitTranslation binds both domains to one catalogue folder and asks gettext
 * for UTF-8 output, which the fromUtf8 calls depend on. DefaultLocaleDir chooses that folder.
 */
#include "util/Translate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <libintl.h>

namespace {
constexpr const char *kProgramDomain = "akstarter";
constexpr const char *kDialogsDomain = "akstarter-dialogs";
} // namespace

QString Tr(const char *text) { return QString::fromUtf8(dgettext(kProgramDomain, text)); }

QString DTr(const char *text) { return QString::fromUtf8(dgettext(kDialogsDomain, text)); }

QString TrN(const char *singular, const char *plural, unsigned long count)
{
    return QString::fromUtf8(dngettext(kProgramDomain, singular, plural, count));
}

void InitTranslation(const QString &localeDir)
{
    const QByteArray dir = QFile::encodeName(localeDir);
    for (const char *domain : {kProgramDomain, kDialogsDomain}) {
        bindtextdomain(domain, dir.constData());
        // Without UTF-8 output, gettext would hand back texts in the locale's own codeset, and
        // fromUtf8 could then garble non-ASCII letters.
        bind_textdomain_codeset(domain, "UTF-8");
    }
}

QString DefaultLocaleDir()
{
    const QString buildDir = QStringLiteral(AK_LOCALE_BUILD_DIR);
    // The build tree's catalogues are used only when the program's own folder lies inside the
    // folder above AK_LOCALE_BUILD_DIR, and only when that folder exists.
    const QString appDir = QCoreApplication::applicationDirPath();
    // Running from the build tree: use the catalogues compiled there.
    if (!appDir.isEmpty() && QFileInfo(buildDir).isDir() &&
        QDir::cleanPath(appDir).startsWith(QDir::cleanPath(buildDir + QStringLiteral("/.."))))
        return buildDir;
    // Installed layout: a program in <prefix>/bin finds its catalogues in <prefix>/share/locale,
    // so /usr/bin gives /usr/share/locale.
    return QDir::cleanPath(appDir + QStringLiteral("/../share/locale"));
}
