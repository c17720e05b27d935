/*
 * Tests the dialog that picks a program or file manager and the account to start it under. Each
 * test sets up a modal driver whose callback fills the dialog's controls and presses a button,
 * then calls Execute. It then checks the returned flag, the command, account and password written
 * back through the reference arguments, and any message shown. init gives each test and data row a
 * fresh folder, in which Program writes scripts that count as existing programs. The last test
 * loads an ini section into the dialog and checks what is written back.
 */
#include "config/UnicodeIniFile.h"
#include "ui/AppDlg.h"

#include "ModalHelper.h"
#include "support/TestSupport.h"
#include "support/TestUsers.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ModalHelper;
using namespace TestSupport;

class TestAppDialog final : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;

    // Writes a shell script holding only a #! line under AName in the test folder and sets mode
    // 0755, so it is an existing executable file; returns its full path, which for "my prog"
    // contains a space.
    QString Program(const QString &AName) const
    {
        const QString file = FDir->filePath(AName);
        WriteAll(file, "#!/bin/sh\n");
        chmod(QFile::encodeName(file).constData(), 0755);
        return file;
    }

private slots:
    // Runs before every test function and every data row, so no script from an earlier row
    // survives; replacing the unique_ptr deletes the previous folder.
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
    }

    // button is the object name of the button clicked; fileMgr and app go into the file manager
    // field and the application box; refusal is the expected message, empty when the start must
    // succeed; result is the expected command, empty when refused.
    void startNeedsAnExistingProgram_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("fileMgr");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("result");
        const QString prog = QStringLiteral("PROG");
        QTest::newRow("file manager missing")
            << QStringLiteral("btnFileMgr") << QStringLiteral("/nonexistent/fm") << QString()
            << QStringLiteral("Please specify a file manager!") << QString();
        QTest::newRow("application missing")
            << QStringLiteral("btnApp") << QString() << QStringLiteral("/nonexistent/app --x")
            << QStringLiteral("Please specify an application!") << QString();
        // An existing path is not enough: a folder is refused like a missing file.
        QTest::newRow("a folder is no program")
            << QStringLiteral("btnApp") << QString() << QStringLiteral("/tmp")
            << QStringLiteral("Please specify an application!") << QString();
        // A bare name is searched on PATH; when found, the command is the typed text unchanged,
        // arguments and quotes included.
        QTest::newRow("a name found on PATH, as a shell finds it")
            << QStringLiteral("btnApp") << QString() << QStringLiteral("sh -c \"exit 0\"") << QString()
            << QStringLiteral("sh -c \"exit 0\"");
        QTest::newRow("a name on no PATH")
            << QStringLiteral("btnApp") << QString() << QStringLiteral("ak-no-such-program --x")
            << QStringLiteral("Please specify an application!") << QString();
        // The quotes keep the script path, with its space, one word; the command comes back
        // exactly as typed.
        QTest::newRow("quoted program with arguments")
            << QStringLiteral("btnApp") << QString() << QStringLiteral("\"PROG\" --open \"a b\"") << QString()
            << QStringLiteral("\"PROG\" --open \"a b\"");
        QTest::newRow("file manager")
            << QStringLiteral("btnFileMgr") << prog << QString() << QString() << prog;
    }
    void startNeedsAnExistingProgram()
    {
        QFETCH(QString, button);
        QFETCH(QString, fileMgr);
        QFETCH(QString, app);
        QFETCH(QString, refusal);
        QFETCH(QString, result);
        // The data rows cannot know the folder created by init, so the script is made here and its
        // path replaces PROG in all three texts.
        const QString prog = Program(QStringLiteral("my prog"));
        fileMgr.replace(QStringLiteral("PROG"), prog);
        app.replace(QStringLiteral("PROG"), prog);
        result.replace(QStringLiteral("PROG"), prog);
        TAppDialog dialog;
        QString user = QStringLiteral("alice");
        QString password = QStringLiteral("known");
        QString command;
        QString shown;
        TModalDriver driver(QStringLiteral("AppDialog"), [&](QWidget *ADialog) {
            Control<QLineEdit>(ADialog, "edFileMgr")->setText(fileMgr);
            Control<QComboBox>(ADialog, "cbApp")->setEditText(app);
            // Created before the click, so a message box raised by the click is caught.
            TMessageCatcher message;
            QTest::mouseClick(Control<QPushButton>(ADialog, qPrintable(button)), Qt::LeftButton);
            // A refused start leaves the dialog open; CloseBtn ends it, and Execute then returns
            // false as checked below.
            if (!refusal.isEmpty()) {
                QVERIFY(message.Wait());
                shown = message.Text();
                QTest::mouseClick(Control<QPushButton>(ADialog, "CloseBtn"), Qt::LeftButton);
            }
        });
        const bool started = dialog.Execute(user, password, command);
        QVERIFY(driver.Ran());
        QCOMPARE(started, refusal.isEmpty());
        QCOMPARE(shown, refusal);
        QCOMPARE(command, result);
        // Mode records which of the two buttons started.
        if (started)
            QCOMPARE(dialog.Mode, button == QStringLiteral("btnApp") ? amApp : amFileMgr);
    }

    // account is typed over the account field; knownPassword is the password passed in with the
    // starting account; asked says whether the password dialog must appear.
    void asksForThePasswordOfAnotherAccount_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("knownPassword");
        QTest::addColumn<bool>("asked");
        // The name is compared without case, so the known password is kept, yet user comes back in
        // the typed case.
        QTest::newRow("same account in other case")
            << QStringLiteral("Alice") << QStringLiteral("known") << false;
        QTest::newRow("another account") << QStringLiteral("bob") << QStringLiteral("known") << true;
        QTest::newRow("no password known") << QStringLiteral("alice") << QString() << true;
    }
    void asksForThePasswordOfAnotherAccount()
    {
        QFETCH(QString, account);
        QFETCH(QString, knownPassword);
        QFETCH(bool, asked);
        const QString prog = Program(QStringLiteral("tool"));
        TAppDialog dialog;
        QString user = QStringLiteral("alice");
        QString password = knownPassword;
        QString command;
        QString title;
        TModalDriver driver(QStringLiteral("AppDialog"), [&](QWidget *ADialog) {
            auto *edit = Control<QLineEdit>(ADialog, "edAccount");
            // Selecting first makes the typed name replace what the field holds instead of adding
            // to it.
            edit->selectAll();
            QTest::keyClicks(edit, account);
            Control<QComboBox>(ADialog, "cbApp")->setEditText(prog);
            QTest::mouseClick(Control<QPushButton>(ADialog, "btnApp"), Qt::LeftButton);
        });
        // The question comes after the program dialog has closed.
        TModalDriver ask(
            QStringLiteral("NewPwdDialog"),
            [&title](QWidget *APwd) {
                title = APwd->windowTitle();
                QTest::keyClicks(Control<QLineEdit>(APwd, "edtPwd"), QStringLiteral("Typed pass 3"));
                QTest::mouseClick(Control<QPushButton>(APwd, "OKBtn"), Qt::LeftButton);
            },
            8000);
        // Execute succeeds in every row; the password is the one typed in the second dialog only
        // when it was asked for, and that dialog's title ends with the account name.
        QVERIFY(dialog.Execute(user, password, command));
        QCOMPARE(user, account);
        QCOMPARE(password, asked ? QStringLiteral("Typed pass 3") : knownPassword);
        QCOMPARE(title, asked ? QStringLiteral("Password for user: ") + account : QString());
    }

    // A normal account cannot start programs for another one: it is told so before any
    // password is asked for, and nothing starts.
    void refusesAnotherAccountWhenNotRoot()
    {
        // Switching the effective user to the test account and back with seteuid needs root.
        if (geteuid() != 0)
            QSKIP("Acting as a normal account needs root");
        TestSupport::TTestUser normal(QStringLiteral("Normal-Pass 5"));
        if (!normal.Created())
            QSKIP(qPrintable(normal.Error()));
        TAppDialog dialog;
        QString user = normal.Name();
        QString password;
        QString command;
        TModalDriver driver(QStringLiteral("AppDialog"), [](QWidget *ADialog) {
            auto *edit = Control<QLineEdit>(ADialog, "edAccount");
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("root"));
            Control<QComboBox>(ADialog, "cbApp")->setEditText(QStringLiteral("/usr/bin/env"));
            QTest::mouseClick(Control<QPushButton>(ADialog, "btnApp"), Qt::LeftButton);
        });
        bool asked = false;
        // Records whether the password dialog appeared and cancels it, so the test can check it
        // never showed.
        TModalDriver ask(QStringLiteral("NewPwdDialog"), [&asked](QWidget *APwd) {
            asked = true;
            QTest::mouseClick(Control<QPushButton>(APwd, "CancelBtn"), Qt::LeftButton);
        });
        TMessageCatcher message;
        bool started = true;
        {
            // The dialog runs with the test account's effective uid, so it sees a caller other
            // than root; the guard restores uid 0 when the block ends, before the checks below.
            QCOMPARE(seteuid(normal.Uid()), 0);
            const auto back = qScopeGuard([] { QCOMPARE(seteuid(0), 0); });
            started = dialog.Execute(user, password, command);
        }
        QVERIFY(driver.Ran());
        QVERIFY(!started);
        QVERIFY(!asked);
        QVERIFY(message.Ran());
        QCOMPARE(
            message.Text(),
            QStringLiteral("Only root can start programs under user account \"root\": start AkStarter as "
                           "administrator"));
    }

    // Writes an ini file whose Applications section holds two programs around an empty entry and a
    // file manager, next to a second section; a dialog loads it, changes the file manager and is
    // destroyed.
    void keepsItsSection()
    {
        const QString ini = FDir->filePath(QStringLiteral("akstarter.ini"));
        {
            auto doc = TUnicodeIniFile::CreateForWrite(ini, false);
            doc->WriteString(QStringLiteral("Applications"), QStringLiteral("App0"),
                             QStringLiteral("/usr/bin/a"));
            // The empty App1 is skipped on load, so Apps lists only the two programs.
            doc->WriteString(QStringLiteral("Applications"), QStringLiteral("App1"), QString());
            doc->WriteString(QStringLiteral("Applications"), QStringLiteral("App2"),
                             QStringLiteral("/usr/bin/b"));
            doc->WriteString(QStringLiteral("Applications"), QStringLiteral("FileManager"),
                             QStringLiteral("/fm"));
            doc->WriteString(QStringLiteral("Config"), QStringLiteral("Top"), QStringLiteral("7"));
            doc->Close();
        }
        {
            // The dialog lives only in this block; the file is read after it is destroyed, and by
            // then holds the changed file manager.
            TAppDialog dialog;
            dialog.LoadFromIni(ini, QStringLiteral("Applications"));
            QCOMPARE(dialog.Apps(),
                     QStringList({QStringLiteral("/usr/bin/a"), QStringLiteral("/usr/bin/b")}));
            QCOMPARE(Control<QLineEdit>(&dialog, "edFileMgr")->text(), QStringLiteral("/fm"));
            Control<QLineEdit>(&dialog, "edFileMgr")->setText(QStringLiteral("/other fm"));
        }
        const auto doc = TUnicodeIniFile::CreateForRead(ini);
        QCOMPARE(doc->ReadString(QStringLiteral("Applications"), QStringLiteral("FileManager"), QString()),
                 QStringLiteral("/other fm"));
        // The programs are written back without the gap, so the second one is now App1; the Config
        // section, outside the dialog's section, keeps its value.
        QCOMPARE(doc->ReadString(QStringLiteral("Applications"), QStringLiteral("App1"), QString()),
                 QStringLiteral("/usr/bin/b"));
        QCOMPARE(doc->ReadString(QStringLiteral("Config"), QStringLiteral("Top"), QString()),
                 QStringLiteral("7"));
    }
};

QTEST_MAIN(TestAppDialog)
#include "tst_appdlg.moc"
