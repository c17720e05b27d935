/*
 * Tests CreateShellLink, which writes a launcher file for the desktop. Each data row writes a
 * launcher into a temporary folder and then checks it four ways: its mode is 0755,
 * desktop-file-validate reports no error or warning, GLib reads it back with the expected fields,
 * and its Exec value splits into exactly the program followed by its arguments. Other tests check
 * that an existing file is replaced whole and that failures come back as errno values. One test,
 * run only as root, checks that a folder mounted read-only is refused. initTestCase skips every
 * test when the validator is not installed.
 */
#include "platform/DesktopLauncher.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

using namespace TestSupport;

namespace {

// Reads a launcher back with GLib's key-file reader and splits its Exec value with the
// quoting rules of the Desktop Entry specification (GLib's shell splitting covers them:
// double quotes with backslash escapes for " ` $ \), then turns "%%" into "%".
QJsonObject ReadLauncher(const QString &AFile)
{
    // The script prints one JSON object with the six keys plus "argv". A key missing from the file
    // becomes JSON null, which is what the Comment check depends on.
    static const char *script = R"PY(
import json, sys
import gi
gi.require_version('GLib', '2.0')
from gi.repository import GLib
kf = GLib.KeyFile()
kf.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
g = 'Desktop Entry'
out = {}
for key in ('Type', 'Name', 'Comment', 'Icon', 'Path', 'Exec'):
    out[key] = kf.get_string(g, key) if key in kf.get_keys(g)[0] else None
ok, argv = GLib.shell_parse_argv(out['Exec'])
out['argv'] = [a.replace('%%', '%') for a in argv]
print(json.dumps(out))
)PY";
    // The interpreter path is fixed, and the script needs the gi bindings for GLib to be
    // installed.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(script), AFile});
    // After a 20-second timeout or a nonzero exit, stderr is logged and an empty object comes
    // back; the caller catches this with its isEmpty check.
    if (!python.waitForFinished(20000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    // A reply that is not JSON also gives an empty object.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// desktop-file-validate's complaints; empty for a valid file.
QString ValidatorComplaints(const QString &AFile)
{
    QProcess validator;
    validator.start(QStringLiteral("desktop-file-validate"), {AFile});
    // On a timeout a non-empty text is returned, so the caller's comparison with an empty string
    // fails and shows why.
    if (!validator.waitForFinished(20000))
        return QStringLiteral("desktop-file-validate did not run");
    // stdout and stderr are joined so that each complaint is seen, whichever stream carries it.
    const QString output =
        QString::fromUtf8(validator.readAllStandardOutput() + validator.readAllStandardError());
    // Hints are advice about categories; errors and warnings are real faults.
    QStringList faults;
    // Only lines holding "error:" or "warning:" count as faults.
    for (const QString &line : output.split(u'\n'))
        if (line.contains(QStringLiteral("error:")) || line.contains(QStringLiteral("warning:")))
            faults << line;
    // A nonzero exit that printed no error or warning line still fails, and the whole output is
    // reported.
    if (validator.exitCode() != 0 && faults.isEmpty())
        faults << output;
    return faults.join(u'\n');
}

} // namespace

class TestDesktopLauncher final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            QSKIP("desktop-file-validate (desktop-file-utils) is not installed");
    }

    // Each row holds characters that the Exec value must quote or escape: blanks, quotes, percent
    // signs, $ and backtick, backslashes, non-ASCII text, shell patterns, a blank in the program
    // path, leading and trailing blanks, and an empty argument. The name also becomes the file
    // name and the Name key.
    void execGivesBackTheArguments_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("name");
        const QString program = QStringLiteral("/usr/local/bin/akstarter");
        QTest::newRow("plain") << program << QStringList{"Daily", "/force", "/logmode:1"} << "Backup";
        QTest::newRow("blank") << program << QStringList{"My Group", "/force", "/ini:/home/a b/cfg"}
                               << "My backup";
        QTest::newRow("quotes") << program << QStringList{R"(say "hi")", "it's", "/force"} << "Quoted 'one'";
        // "%f" and "%%u" must come back literally. The reader turns "%%" into "%", so "%%u" must
        // be written as "%%%%u" to read back unchanged.
        QTest::newRow("percent") << program << QStringList{"100%", "%f", "%%u", "/force"} << "Full 100%";
        QTest::newRow("dollar and backtick")
            << program << QStringList{"$HOME", "`id`", "a;b&c|d", "/force"} << "Cost $5";
        QTest::newRow("backslashes") << program << QStringList{R"(C:\data\)", R"(\\server\share)", R"(\")"}
                                     << "Back slash";
        QTest::newRow("non-ASCII") << program << QStringList{"Sicherung Größe", "Ωμέγα", "日本語", "/force"}
                                   << "Täglich Größe";
        QTest::newRow("shell specials")
            << program << QStringList{"*.log", "a?b", "(x)", "<in>", "~user", "#tag"} << "Specials";
        QTest::newRow("program with blank")
            << "/opt/my apps/akstarter" << QStringList{"Daily", "/force"} << "Apps";
        QTest::newRow("leading blank name") << program << QStringList{" lead", "trail "} << " Leading";
        QTest::newRow("empty argument") << program << QStringList{"", "/force"} << "Empty";
    }

    void execGivesBackTheArguments()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString file = dir.filePath(name + QStringLiteral(".desktop"));
        // The arguments are the file, program, arguments, icon, name and working folder. The
        // working folder "/opt/x y" holds a blank and must come back unchanged as Path. A result
        // of 0 means success.
        QCOMPARE(CreateShellLink(file, program, args, QStringLiteral("akstarter"), name,
                                 QStringLiteral("/opt/x y")),
                 0);
        QCOMPARE(FileMode(file), 0755);
        QCOMPARE(ValidatorComplaints(file), QString());
        const QJsonObject entry = ReadLauncher(file);
        QVERIFY(!entry.isEmpty());
        QCOMPARE(entry[QStringLiteral("Type")].toString(), QStringLiteral("Application"));
        QCOMPARE(entry[QStringLiteral("Name")].toString(), name);
        // The comment would only repeat the name, which the validator warns about.
        QVERIFY(entry[QStringLiteral("Comment")].isNull());
        QCOMPARE(entry[QStringLiteral("Icon")].toString(), QStringLiteral("akstarter"));
        QCOMPARE(entry[QStringLiteral("Path")].toString(), QStringLiteral("/opt/x y"));
        QStringList argv;
        for (const QJsonValue &arg : entry[QStringLiteral("argv")].toArray())
            argv << arg.toString();
        // The order matters: argv[0] is the program, then each argument in turn.
        QCOMPARE(argv, QStringList{program} + args);
    }

    void replacesAnExistingLauncherWhole()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Daily.desktop"));
        // The old content is 4800 bytes, longer than the new launcher, so an overwrite in place
        // that does not shorten the file would leave "OLD" in its tail.
        QVERIFY(WriteAll(file, QByteArray("OLD CONTENT ").repeated(400)));
        // The old file has mode 0600; the replacement must still end up with 0755.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(CreateShellLink(file, QStringLiteral("/bin/true"), {QStringLiteral("A")}, {},
                                 QStringLiteral("Daily"), {}),
                 0);
        QVERIFY(!ReadAll(file).contains("OLD"));
        QCOMPARE(FileMode(file), 0755);
        QCOMPARE(ValidatorComplaints(file), QString());
        // Nothing half-written is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Daily.desktop")});
    }

    // Each row gives the errno that CreateShellLink must return. The folder "missing" is never
    // created, which gives ENOENT. A 255-character name plus ".desktop" makes a 263-byte leaf,
    // which gives ENAMETOOLONG. A folder already standing at the launcher's path gives EISDIR.
    void failuresReportTheSystemError_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::newRow("missing desktop folder") << "missing"
                                                << "Daily" << ENOENT;
        QTest::newRow("name of 255 bytes") << "" << QString(255, u'n') << ENAMETOOLONG;
        QTest::newRow("folder in the way") << ""
                                           << "Folder" << EISDIR;
    }

    void failuresReportTheSystemError()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString leaf = name + QStringLiteral(".desktop");
        const QString file = dir.filePath(folder.isEmpty() ? leaf : folder + u'/' + leaf);
        // For the "Folder" row, the launcher's own path is created as a folder before the call.
        if (name == QStringLiteral("Folder"))
            QVERIFY(QDir().mkpath(file));
        QCOMPARE(CreateShellLink(file, QStringLiteral("/bin/true"), {}, {}, name, {}), error);
    }

    void readOnlyDesktopFolderIsRefused()
    {
        if (!IsRoot())
            QSKIP("mounting a read-only folder needs root");
        QTemporaryDir dir;
        const QString desktop = dir.filePath(QStringLiteral("Desktop"));
        QVERIFY(QDir().mkpath(desktop));
        // RunSystemTool returns empty text on success; otherwise its text becomes the reason to
        // skip. A small read-only tmpfs is mounted over the Desktop folder.
        const QString mounted =
            RunSystemTool(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "ro,size=64k", "none", desktop});
        if (!mounted.isEmpty())
            QSKIP(qPrintable(mounted));
        const int result = CreateShellLink(desktop + QStringLiteral("/Daily.desktop"),
                                           QStringLiteral("/bin/true"), {}, {}, QStringLiteral("Daily"), {});
        // The unmount comes before the result check, so a failed comparison does not leave the
        // mount behind.
        QCOMPARE(RunSystemTool(QStringLiteral("umount"), {desktop}), QString());
        QCOMPARE(result, EROFS);
    }
};

QTEST_GUILESS_MAIN(TestDesktopLauncher)
#include "tst_desktoplauncher.moc"
