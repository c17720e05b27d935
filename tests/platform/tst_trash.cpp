/*
 * Tests MoveToTrash against the freedesktop trash layout, with a files/ folder for items and an
 * info/ folder of .trashinfo records. An item on the home's file system goes to
 * $XDG_DATA_HOME/Trash, and XDG_DATA_HOME points into a temporary folder under a guard that
 * restores it. An item on another file system goes to a trash at the top of a scratch mount, and
 * that test is skipped when the mount fails. The tests check the moved content, the Path line of
 * the info file, and what stays in place when a trash folder is refused.
 */
#include "platform/Trash.h"

#include "support/EnvironmentGuard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

// The freedesktop trash of the item's own file system, and never a third place.
class TestTrash final : public QObject
{
    Q_OBJECT

    static QString Uid() { return QString::number(geteuid()); }

    // Creates the folder with one file.txt holding "content" and returns the path, so a caller can
    // make and name an item in one line.
    static QString MakeFolder(const QString &APath)
    {
        QDir().mkpath(APath);
        WriteAll(APath + QStringLiteral("/file.txt"), "content");
        return APath;
    }

    // Reads the record info/<name>.trashinfo that belongs to files/<name>, decoded as UTF-8.
    static QString InfoText(const QString &ATrash, const QString &AName)
    {
        return QString::fromUtf8(
            ReadAll(ATrash + QStringLiteral("/info/") + AName + QStringLiteral(".trashinfo")));
    }

private slots:
    void homeTrashOnTheSameFileSystem()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Restores XDG_DATA_HOME when the test ends, so other tests see the original value.
        const TEnvironmentGuard guard({"XDG_DATA_HOME"});
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        const QString trash = dir.filePath(QStringLiteral("data/Trash"));
        // The space and the '%' in the name test percent-encoding; both folders share one name in
        // different parents, so the second move clashes.
        const QString first = MakeFolder(dir.filePath(QStringLiteral("a/Old 100%")));
        const QString second = MakeFolder(dir.filePath(QStringLiteral("b/Old 100%")));

        const TTrashResult moved = MoveToTrash(first);
        QVERIFY2(moved.Ok, qPrintable(moved.Error));
        QVERIFY(!QFileInfo::exists(first));
        QCOMPARE(ReadAll(trash + QStringLiteral("/files/Old 100%/file.txt")), QByteArray("content"));
        const QString info = InfoText(trash, QStringLiteral("Old 100%"));
        // Path holds the absolute path percent-encoded with '/' left as is, so "Old 100%" appears
        // as "Old%20100%25".
        QVERIFY2(info.startsWith(QStringLiteral("[Trash Info]\nPath=") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(first, "/")) +
                                 QStringLiteral("\nDeletionDate=")),
                 qPrintable(info));

        // A second item of the same name gets a name of its own; nothing is overwritten.
        QVERIFY(MoveToTrash(second).Ok);
        // The clashing second item is stored as "Old 100%.2", and it gets its own info record.
        QVERIFY(QFileInfo::exists(trash + QStringLiteral("/files/Old 100%.2/file.txt")));
        QVERIFY(InfoText(trash, QStringLiteral("Old 100%.2")).contains(QUrl::toPercentEncoding(second, "/")));
        // The trash folder must not be writable by group or others.
        QCOMPARE(QFileInfo(trash).permissions() & (QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    // On another file system the item goes to that file system's trash, with its path
    // relative to the top; an unusable one leaves the item where it is.
    void trashAtTheTopOfAnotherFileSystem_data()
    {
        // "prepare" is empty (nothing made), "sticky" or "plain" (a shared .Trash, mode 01777 or
        // 0777), "link" (.Trash-uid as a symlink) or "open" (.Trash-uid with mode 0777).
        QTest::addColumn<QString>("prepare");
        QTest::addColumn<QString>("trash"); // relative to the mount; empty: refused

        QTest::newRow("own .Trash-uid made") << ""
                                             << ".Trash-" + Uid();
        // Only a sticky shared .Trash is used, through a per-user folder inside it; without the
        // sticky bit the own .Trash-uid is made instead.
        QTest::newRow("shared sticky .Trash") << "sticky"
                                              << ".Trash/" + Uid();
        QTest::newRow("shared .Trash without sticky bit") << "plain"
                                                          << ".Trash-" + Uid();
        QTest::newRow(".Trash-uid is a link") << "link"
                                              << "";
        QTest::newRow(".Trash-uid open to others") << "open"
                                                   << "";
    }

    void trashAtTheTopOfAnotherFileSystem()
    {
        QFETCH(QString, prepare);
        QFETCH(QString, trash);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // A file system of its own, on which the home's trash does not lie.
        const QString mountPoint = home.filePath(QStringLiteral("mnt"));
        QVERIFY(QDir().mkpath(mountPoint));
        const TScratchMount mount(mountPoint, 4 << 20);
        // Without a mount there is no second file system, so the test is skipped with the mount's
        // error.
        if (!mount.Mounted())
            QSKIP(qPrintable(mount.Error()));
        const TEnvironmentGuard guard({"XDG_DATA_HOME"});
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        const QString own = mountPoint + QStringLiteral("/.Trash-") + Uid();
        if (prepare == u"sticky" || prepare == u"plain") {
            QVERIFY(QDir().mkdir(mountPoint + QStringLiteral("/.Trash")));
            QVERIFY(chmod(QFile::encodeName(mountPoint + QStringLiteral("/.Trash")).constData(),
                          prepare == u"sticky" ? 01777 : 0777) == 0);
        } else if (prepare == u"link") {
            QVERIFY(QDir().mkdir(home.filePath(QStringLiteral("elsewhere"))));
            // Makes .Trash-uid a symlink to a folder in the home, which must stay empty if the
            // link is refused.
            QVERIFY(QFile::link(home.filePath(QStringLiteral("elsewhere")), own));
        } else if (prepare == u"open") {
            QVERIFY(QDir().mkdir(own));
            QVERIFY(chmod(QFile::encodeName(own).constData(), 0777) == 0);
        }
        const QString item = MakeFolder(mountPoint + QStringLiteral("/sub/Item"));

        const TTrashResult moved = MoveToTrash(item);
        // The move succeeds exactly when the row names a trash folder.
        QCOMPARE(moved.Ok, !trash.isEmpty());
        if (trash.isEmpty()) {
            // On refusal the item stays, the error names .Trash-uid, nothing lands behind the
            // link, and the home trash is not used instead.
            QVERIFY(QFileInfo::exists(item + QStringLiteral("/file.txt")));
            QVERIFY2(moved.Error.contains(own), qPrintable(moved.Error));
            QVERIFY(QDir(home.filePath(QStringLiteral("elsewhere"))).isEmpty());
            QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("data/Trash/files/Item"))));
            return;
        }
        QVERIFY(!QFileInfo::exists(item));
        const QString folder = mountPoint + u'/' + trash;
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/files/Item/file.txt")));
        // The Path is relative to the mount's top, "sub/Item", not absolute.
        QVERIFY(InfoText(folder, QStringLiteral("Item")).contains(QStringLiteral("\nPath=sub/Item\n")));
    }
};

QTEST_GUILESS_MAIN(TestTrash)
#include "tst_trash.moc"
