/*
 * Checks a directory chooser that runs modally on a throw-away home directory. init points HOME
 * and XDG_CONFIG_HOME into a new temporary directory holding Documents and home/sub, and cleanup
 * restores the variables before removing it, so every test starts from the same tree. Run hands
 * the dialog a title, two flags, home as its default and the in/out directory, and lets a
 * TModalDriver bound to the dialog's name play the user. Nested dialogs get drivers of their own,
 * and SizeText is checked without showing the dialog.
 */
#include "ui/ShellDirDlg.h"
#include "util/FileUtils.h"

#include "ModalHelper.h"
#include "support/EnvironmentGuard.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <sys/stat.h>

using namespace ModalHelper;
using namespace TestSupport;

class TestShellDirDialog final : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    // Holds the previous values of HOME and XDG_CONFIG_HOME and restores them when reset.
    std::unique_ptr<TEnvironmentGuard> FGuard;

    QString Path(const QString &AName) const { return FDir->filePath(AName); }

    // Runs the dialog on ADir; AAction acts on it as the user.
    bool Run(TShellDirDialog &ADialog, QString &ADir, const std::function<void(QWidget *)> &AAction)
    {
        // The driver is created before Execute, so it is waiting when the dialog appears.
        TModalDriver driver(QStringLiteral("ShellDirDialog"), AAction, 20000);
        return ADialog.Execute(QStringLiteral("Select log directory"), true, true,
                               Path(QStringLiteral("home")), ADir);
    }

private slots:
    void init()
    {
        // init runs before each test function, so every test gets a fresh directory.
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        FGuard = std::make_unique<TEnvironmentGuard>(
            std::initializer_list<const char *>{"HOME", "XDG_CONFIG_HOME"});
        qputenv("HOME", QFile::encodeName(FDir->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path(QStringLiteral(".config"))));
        QDir().mkpath(Path(QStringLiteral("Documents")));
        QDir().mkpath(Path(QStringLiteral("home/sub")));
    }
    void cleanup()
    {
        // The variables are restored before the directory they point at is deleted.
        FGuard.reset();
        FDir.reset();
    }

    // An existing folder opens as given, a missing one falls back to Documents, and an empty one
    // takes the default passed by Run, home.
    void opensAtTheFolderOrTheDocuments_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("shown");
        QTest::newRow("existing folder") << QStringLiteral("home/sub") << QStringLiteral("home/sub");
        QTest::newRow("missing folder") << QStringLiteral("gone/away") << QStringLiteral("Documents");
        QTest::newRow("empty takes the default") << QString() << QStringLiteral("home");
    }
    void opensAtTheFolderOrTheDocuments()
    {
        QFETCH(QString, start);
        QFETCH(QString, shown);
        TShellDirDialog dialog;
        QString dir = start.isEmpty() ? QString() : Path(start);
        QString seen;
        bool computerDown = false;
        const bool ok = Run(dialog, dir, [&](QWidget *ADialog) {
            seen = Control<QComboBox>(ADialog, "cbxSelectedDir")->currentText();
            // The computer button is expected to be down when the dialog opens.
            computerDown = Control<QToolButton>(ADialog, "btnComputer")->isChecked();
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        });
        QVERIFY(ok);
        QCOMPARE(seen, Path(shown));
        QVERIFY(computerDown);
        // The returned directory ends in a slash, while History keeps exactly one entry, the path
        // without it.
        QCOMPARE(dir, Path(shown) + u'/');
        QCOMPARE(dialog.History(), QStringList{Path(shown)});
    }

    void typedPathEnablesOk()
    {
        TShellDirDialog dialog;
        QString dir = Path(QStringLiteral("home"));
        // Captures this only for Path.
        const bool ok = Run(dialog, dir, [this](QWidget *ADialog) {
            auto *path = Control<QComboBox>(ADialog, "cbxSelectedDir")->lineEdit();
            auto *okButton = Control<QPushButton>(ADialog, "OKBtn");
            path->selectAll();
            // A path that does not exist disables OK; typing an existing one enables it again and
            // fills the volume hint.
            QTest::keyClicks(path, Path(QStringLiteral("nothing")));
            QVERIFY(!okButton->isEnabled());
            path->selectAll();
            QTest::keyClicks(path, Path(QStringLiteral("home/sub")));
            QVERIFY(okButton->isEnabled());
            QVERIFY(!Control<QLabel>(ADialog, "laVolHint")->text().isEmpty());
            QTest::mouseClick(okButton, Qt::LeftButton);
        });
        QVERIFY(ok);
        QCOMPARE(dir, Path(QStringLiteral("home/sub/")));
    }

    void createsAFolder()
    {
        TShellDirDialog dialog;
        QString dir = Path(QStringLiteral("home"));
        const bool ok = Run(dialog, dir, [](QWidget *ADialog) {
            // Set up before Ctrl+N, so it catches the name prompt that the shortcut opens; it
            // types a name with a blank and confirms.
            TModalDriver input(QStringLiteral("InputTextDialog"), [](QWidget *) {
                QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("new logs"));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            });
            QTest::keyClick(ADialog, Qt::Key_N, Qt::ControlModifier);
            QVERIFY(input.Ran());
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        });
        QVERIFY(ok);
        // The new folder is created inside the current one, home, and becomes the result.
        QCOMPARE(dir, Path(QStringLiteral("home/new logs/")));
        QVERIFY(QFileInfo(Path(QStringLiteral("home/new logs"))).isDir());
    }

    void deletesAFolderDefinitely()
    {
        // A read-only file, a sub-folder, and a link to a file outside that must survive.
        const QString victim = Path(QStringLiteral("home/victim"));
        QDir().mkpath(victim + QStringLiteral("/deeper"));
        WriteAll(victim + QStringLiteral("/ro.txt"), "x");
        chmod(QFile::encodeName(victim + QStringLiteral("/ro.txt")).constData(), 0444);
        WriteAll(victim + QStringLiteral("/deeper/b.txt"), "y");
        const QString outside = Path(QStringLiteral("outside.txt"));
        WriteAll(outside, "keep");
        QVERIFY(QFile::link(outside, victim + QStringLiteral("/link")));
        // Counted example: victim and deeper make 2 directories, and ro.txt, deeper/b.txt, link
        // and dirlink make 4 files, so links count as files and are not followed, which the checks
        // on outside.txt and home/sub confirm.
        QFile::link(Path(QStringLiteral("home")), victim + QStringLiteral("/dirlink"));

        TShellDirDialog dialog;
        QString dir = victim;
        QString report;
        Run(dialog, dir, [&report](QWidget *ADialog) {
            // Answers the confirmation by pressing the button whose caption, without its &
            // mnemonic, is "Definitely".
            TModalDriver definitely(QStringLiteral("SelectDialog"), [](QWidget *AQuestion) {
                for (QPushButton *button : AQuestion->findChildren<QPushButton *>()) {
                    if (button->text().remove(u'&') == QStringLiteral("Definitely"))
                        QTest::mouseClick(button, Qt::LeftButton);
                }
            });
            TModalDriver message(QStringLiteral("ShowMsgDialog"), [&report](QWidget *AMessage) {
                report = Control<QLabel>(AMessage, "stInfo")->text();
                AMessage->close();
            });
            auto *tree = Control<QTreeView>(ADialog, "ShellTreeView");
            tree->setFocus();
            // Delete on the tree acts on the current folder, victim, which Run opened.
            QTest::keyClick(tree, Qt::Key_Delete);
            QVERIFY(definitely.Ran());
            // Escape ends the chooser; its result is not checked here.
            QTest::keyClick(tree, Qt::Key_Escape);
        });
        QCOMPARE(report, QStringLiteral("2 directories with 4 files deleted!"));
        QVERIFY(!QFileInfo::exists(victim));
        QCOMPARE(ReadAll(outside), QByteArray("keep"));
        QVERIFY(QFileInfo(Path(QStringLiteral("home/sub"))).isDir());
    }

    void writesSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Numbers use the current locale, so the decimal separator matches SizeText.
        const auto num = [](double AValue, int ADecimals) {
            return QLocale().toString(AValue, 'f', ADecimals);
        };
        // Sizes below 1024 bytes are shown whole; KiB get two decimals at 1.5 and one at 20.5, MiB
        // none at 300, and GiB two; 2048 GiB stays in GiB with no larger unit.
        QTest::newRow("bytes") << qint64(1023) << QStringLiteral("1023 B");
        QTest::newRow("small KiB") << qint64(1536) << num(1.5, 2) + QStringLiteral(" KiB");
        QTest::newRow("tens of KiB") << qint64(20 * 1024 + 512) << num(20.5, 1) + QStringLiteral(" KiB");
        QTest::newRow("hundreds of MiB") << qint64(300) * 1024 * 1024 << QStringLiteral("300 MiB");
        QTest::newRow("GiB keep two decimals")
            << qint64(1536) * 1024 * 1024 << num(1.5, 2) + QStringLiteral(" GiB");
        QTest::newRow("TiB stay GiB")
            << qint64(2048) * 1024 * 1024 * 1024 << num(2048, 2) + QStringLiteral(" GiB");
    }
    void writesSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(TShellDirDialog::SizeText(bytes), text);
    }
};

QTEST_MAIN(TestShellDirDialog)
#include "tst_shelldirdlg.moc"
