#include "platform/DesktopLauncher.h"

#include "util/FileUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Characters that oblige an Exec argument to be quoted.
bool IsReservedExecChar(QChar c)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// One argument of an Exec line, before the value's own string escapes.
QString ExecArgument(const QString &AArg)
{
    QString arg = AArg;
    arg.replace(u'%', QStringLiteral("%%"));
    bool quote = arg.isEmpty();
    for (const QChar c : arg)
        if (IsReservedExecChar(c) || c.unicode() < 0x20)
            quote = true;
    if (!quote)
        return arg;
    QString quoted(u'"');
    for (const QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

// A value of type string or localestring: backslash and the control characters a key
// file knows are escaped, so the reader gets back exactly AText.
QString KeyFileString(const QString &AText)
{
    QString out;
    out.reserve(AText.size());
    for (const QChar c : AText) {
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    // A leading blank would be taken for the space after "=".
    if (out.startsWith(u' '))
        out.replace(0, 1, QStringLiteral("\\s"));
    return out;
}

// GNOME only starts launchers on the desktop that carry its trust mark; other desktops
// ignore the mark, and a missing gio or a failing call leaves the launcher untrusted.
void MarkTrusted(const QString &AFile)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        return;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(
        gio, {QStringLiteral("set"), AFile, QStringLiteral("metadata::trusted"), QStringLiteral("true")});
    if (process.waitForStarted(5000) && !process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

QString DesktopExecValue(const QString &AProgram, const QStringList &AArgs)
{
    QString exec = ExecArgument(AProgram);
    for (const QString &arg : AArgs)
        exec += u' ' + ExecArgument(arg);
    return KeyFileString(exec);
}

int CreateShellLink(const QString &ALinkFile, const QString &ATarget, const QStringList &AArgs,
                    const QString &AIcon, const QString &ADescription, const QString &AWorkDir)
{
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    // The launcher's name is its file's: the description may say more.
    QString name = QFileInfo(ALinkFile).completeBaseName();
    if (name.isEmpty())
        name = ADescription;
    text += QStringLiteral("Name=") + KeyFileString(name) + u'\n';
    // The validators object to a comment that only repeats the name.
    if (!ADescription.isEmpty() && ADescription != name)
        text += QStringLiteral("Comment=") + KeyFileString(ADescription) + u'\n';
    text += QStringLiteral("Exec=") + DesktopExecValue(ATarget, AArgs) + u'\n';
    if (!AIcon.isEmpty())
        text += QStringLiteral("Icon=") + KeyFileString(AIcon) + u'\n';
    if (!AWorkDir.isEmpty())
        text += QStringLiteral("Path=") + KeyFileString(AWorkDir) + u'\n';
    text += QStringLiteral("Terminal=false\n");
    if (const int error = ReplaceFileAtomically(ALinkFile, text.toUtf8(), 0755))
        return error;
    MarkTrusted(ALinkFile);
    return 0;
}
