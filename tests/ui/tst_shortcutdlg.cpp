/*
 * Tests a dialog that turns a command line of backup groups and slash options into controls and
 * back, and CreateDesktopShortcut, which writes a launcher file. initTestCase fixes the program
 * environment once, so Exec lines and the settings path tooltip are predictable. Each dialog test
 * hands Execute a name and a command line by reference, lets a TModalDriver bound to
 * "ShortcutDialog" act through DoSteps, and compares what Execute wrote back after OK or left
 * untouched after cancel. Message boxes are met by a second driver, or by a TMessageCatcher that
 * must exist before the click that shows them.
 */
#include "ModalHelper.h"

#include "config/ProgramEnv.h"
#include "support/EnvironmentGuard.h"
#include "support/TestSupport.h"
#include "ui/ShortcutDlg.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace ModalHelper;

namespace {

// Performs the user's steps, written as "name" (click that control) or "=text" (type
// into the name field), as a user would with mouse and keyboard.
void DoSteps(QWidget *ADialog, const QStringList &ASteps)
{
    auto *list = Control<QListWidget>(ADialog, "lbConfigs");
    for (const QString &step : ASteps) {
        // A step "=" alone empties the field: the text is selected and deleted, and nothing is
        // typed.
        if (step.startsWith(u'=')) {
            auto *edit = Control<QLineEdit>(ADialog, "edName");
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, step.mid(1));
        } else if (step.startsWith(QStringLiteral("group:"))) {
            const auto items = list->findItems(step.mid(6), Qt::MatchExactly);
            QVERIFY(!items.isEmpty());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(items.first()).center());
        } else {
            auto *button = ADialog->findChild<QAbstractButton *>(step);
            // An unknown name fails the test; QVERIFY2 returns only from DoSteps, and the
            // remaining steps are skipped.
            QVERIFY2(button, qPrintable(step));
            // The click lands 6 pixels from the left, halfway down, the same place for push
            // buttons, check boxes and radio buttons.
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        }
    }
}

} // namespace

class TestShortcutDlg final : public QObject
{
    Q_OBJECT

    const QString Groups = QStringLiteral("Daily,\"My Group\",Weekly");

private slots:
    void initTestCase()
    {
        // Set once for all tests: the program path reappears in Exec lines, and AppPath in the
        // default settings tooltip.
        TProgramEnv env;
        env.ProgramFile = QStringLiteral("/usr/local/bin/akstarter");
        env.ProgramDir = QStringLiteral("/usr/local/bin/");
        env.ProgramBaseName = QStringLiteral("akstarter");
        env.AppPath = QStringLiteral("/home/user/.config/Arkivo6/");
        SetProgramEnv(env);
    }

    // Expected results put the checked groups in list order, then /force, which is always added,
    // then /ini, /logmode, /lockscreen, /end or /suspend, /term and /erractions; options are read
    // case-insensitively, in abbreviated form and with - as well as /.
    void presetAndResultingCommandLine_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("showLock");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("result");

        // Empty preset: the steps pick Daily and Weekly, the log, shutdown and terminate.
        QTest::newRow("example of the manual")
            << "" << true << QStringList{"group:Daily", "group:Weekly", "cbWritelog", "rbShutdown", "cbTerm"}
            << "Daily Weekly /force /logmode:1 /end:shutdown /term";
        // Log mode 0 leaves /logmode out; an empty value or any other non-zero value becomes
        // /logmode:1.
        QTest::newRow("logmode 0 leaves the log off")
            << "Daily /LOGM:0" << true << QStringList() << "Daily /force";
        QTest::newRow("logmode without number")
            << "Daily /logm:" << true << QStringList() << "Daily /force /logmode:1";
        QTest::newRow("logmode 2 becomes 1")
            << "Daily /logmode:2" << true << QStringList() << "Daily /force /logmode:1";
        // End values map onto logoff, shutdown or restart: poweroff becomes shutdown, an empty
        // value becomes logoff, and an unknown one is dropped.
        QTest::newRow("poweroff becomes shutdown")
            << "Daily /end:poweroff" << true << QStringList() << "Daily /force /end:shutdown";
        QTest::newRow("unknown end value") << "Daily /e:3" << true << QStringList() << "Daily /force";
        QTest::newRow("empty end value is logoff")
            << "Daily /end:" << true << QStringList() << "Daily /force /end:logoff";
        // Unknown options, unsupported end values and a repeated /force are dropped.
        QTest::newRow("ignored options")
            << "Daily /dark /end:lockdown /force" << true << QStringList() << "Daily /force";
        // Group names match regardless of case and come out as spelled in Groups; names not in
        // Groups disappear.
        QTest::newRow("group in other case") << "daily" << true << QStringList() << "Daily /force";
        QTest::newRow("unknown group ignored") << "Daily Monthly" << true << QStringList() << "Daily /force";
        // /erractions is carried only with a non-zero value.
        QTest::newRow("erractions carried")
            << "Daily /erractions:7" << true << QStringList() << "Daily /force /erractions:7";
        QTest::newRow("erractions 0 dropped")
            << "Daily /erractions:0" << true << QStringList() << "Daily /force";
        // /term is kept with an end action but not with a suspend one; choosing standby in the
        // dialog unchecks it.
        QTest::newRow("term not with standby")
            << "Daily /suspend:standby /term" << true << QStringList() << "Daily /force /suspend:standby";
        QTest::newRow("term unchecked by choosing standby")
            << "Daily /end:restart /term" << true << QStringList{"rbStandby"}
            << "Daily /force /suspend:standby";
        QTest::newRow("hibernate abbreviated")
            << "Daily -susp:h" << true << QStringList() << "Daily /force /suspend:hibernate";
        // A slash with nothing after it becomes /prompt.
        QTest::newRow("lone slash is prompt") << "Daily /" << true << QStringList() << "Daily /force /prompt";
        // /lockscreen survives only when the lock screen check box is offered.
        QTest::newRow("lock screen offered")
            << "Daily /lockscreen" << true << QStringList() << "Daily /force /lockscreen";
        QTest::newRow("lock screen not offered")
            << "Daily /lockscreen" << false << QStringList() << "Daily /force";
        // Quoted group names and a quoted /ini with a blank keep their quotes, and the groups are
        // reordered to follow Groups, Daily before "My Group".
        QTest::newRow("quoted names and ini")
            << "\"My Group\" Daily \"/ini:/home/a b\" /end:restart -term" << true << QStringList()
            << "Daily \"My Group\" /force \"/ini:/home/a b\" /end:restart /term";
        // Options given in any order come out in one fixed order.
        QTest::newRow("all options in order")
            << "Weekly /erractions:3 /term /end:logoff /lockscreen /logmode:1 /ini:/cfg" << true
            << QStringList()
            << "Weekly /force /ini:/cfg /logmode:1 /lockscreen /end:logoff /term /erractions:3";
    }

    void presetAndResultingCommandLine()
    {
        QFETCH(QString, preset);
        QFETCH(bool, showLock);
        QFETCH(QStringList, steps);
        QFETCH(QString, result);
        TShortcutDialog dialog;
        QString name = QStringLiteral("Nightly");
        QString cmdLine = preset;
        TModalDriver driver(QStringLiteral("ShortcutDialog"), [&](QWidget *form) {
            // The lock screen box is visible exactly when showLock is passed.
            QCOMPARE(Control<QCheckBox>(form, "cbLockScreen")->isVisible(), showLock);
            DoSteps(form, steps);
            QTest::mouseClick(Control<QPushButton>(form, "OKBtn"), Qt::LeftButton);
        });
        QVERIFY(dialog.Execute(QStringLiteral("Create Desktop shortcut"), QStringLiteral("Name of shortcut:"),
                               showLock, Groups, name, cmdLine));
        QVERIFY(driver.Ran());
        // The name passes through unchanged when no step types into it.
        QCOMPARE(name, QStringLiteral("Nightly"));
        QCOMPARE(cmdLine, result);
    }

    // Each row leaves the form invalid; OK must show the message, keep the form open and move
    // focus to the control at fault.
    void refusalsKeepTheDialogOpen_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::newRow("no group") << QStringList{"=Nightly"} << "Please select at least one backup group!"
                                  << "lbConfigs";
        QTest::newRow("no name") << QStringList{"group:Daily", "="} << "Please specify a name for this task!"
                                 << "edName";
        QTest::newRow("colon") << QStringList{"group:Daily", "=a:b"}
                               << "\"a:b\" contains invalid characters (* ? < > : \" / \\ |)!"
                               << "edName";
        // The message quotes the name and lists all nine refused characters.
        QTest::newRow("every refused character")
            << QStringList{"group:Daily", "=x*?<>:\"/\\|"}
            << "\"x*?<>:\"/\\|\" contains invalid characters (* ? < > : \" / \\ |)!"
            << "edName";
    }

    void refusalsKeepTheDialogOpen()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        TShortcutDialog dialog;
        QString name;
        QString cmdLine;
        QString shown;
        QString focused;
        bool stillOpen = false;
        TModalDriver driver(QStringLiteral("ShortcutDialog"), [&](QWidget *form) {
            DoSteps(form, steps);
            // Created before the click, so it catches the message box that OK raises.
            TMessageCatcher catcher;
            QTest::mouseClick(Control<QPushButton>(form, "OKBtn"), Qt::LeftButton);
            QVERIFY(catcher.Wait());
            shown = catcher.Text();
            stillOpen = form->isVisible();
            focused = form->focusWidget() ? form->focusWidget()->objectName() : QString();
            // A blank inside the name is fine: the form closes now.
            DoSteps(form, {"=My nightly", "group:Weekly"});
            QTest::mouseClick(Control<QPushButton>(form, "OKBtn"), Qt::LeftButton);
        });
        // The OK caption "Next" is passed as the last argument; cancelChangesNothing checks that
        // it appears on the button.
        QVERIFY(dialog.Execute(QStringLiteral("Create Windows Scheduled Task"),
                               QStringLiteral("Name of task:"), false, Groups, name, cmdLine,
                               QStringLiteral("Next")));
        QCOMPARE(shown, message);
        QVERIFY(stillOpen);
        QCOMPARE(focused, focus);
        QCOMPARE(name, QStringLiteral("My nightly"));
        // The result is "Weekly /force" or "Daily Weekly /force", depending on whether the row
        // chose Daily, and both contain this text.
        QVERIFY(cmdLine.contains(QStringLiteral("Weekly /force")));
    }

    // Edits made before Escape must not reach the caller: Execute returns false, and the name and
    // command line keep their values.
    void cancelChangesNothing()
    {
        TShortcutDialog dialog;
        QString name = QStringLiteral("Keep");
        QString cmdLine = QStringLiteral("Daily /logmode:1");
        TModalDriver driver(QStringLiteral("ShortcutDialog"), [&](QWidget *form) {
            QCOMPARE(Control<QPushButton>(form, "OKBtn")->text(), QStringLiteral("Next"));
            QCOMPARE(form->windowTitle(), QStringLiteral("Edit Windows Scheduled Task"));
            QCOMPARE(Control<QLabel>(form, "laName")->text(), QStringLiteral("Name of task:"));
            DoSteps(form, {"=Other", "group:Weekly", "rbRestart"});
            QTest::keyClick(form, Qt::Key_Escape);
        });
        QVERIFY(!dialog.Execute(QStringLiteral("Edit Windows Scheduled Task"),
                                QStringLiteral("Name of task:"), false, Groups, name, cmdLine,
                                QStringLiteral("Next")));
        QVERIFY(driver.Ran());
        QCOMPARE(name, QStringLiteral("Keep"));
        QCOMPARE(cmdLine, QStringLiteral("Daily /logmode:1"));
    }

    void nothingCarriesOverToTheNextUse()
    {
        TShortcutDialog dialog;
        QString name;
        QString cmdLine =
            QStringLiteral("Daily /end:shutdown /term /lockscreen /logmode:1 /erractions:5 /ini:/x");
        {
            TModalDriver driver(QStringLiteral("ShortcutDialog"), [&](QWidget *form) {
                // Clicking OKBtn is just another step here.
                DoSteps(form, {"=First", "OKBtn"});
            });
            QVERIFY(dialog.Execute(QStringLiteral("T"), QStringLiteral("N"), true, Groups, name, cmdLine));
        }
        // The second run starts from a bare group; every option set by the first run must be back
        // at its default.
        cmdLine = QStringLiteral("Weekly");
        TModalDriver driver(QStringLiteral("ShortcutDialog"), [&](QWidget *form) {
            QVERIFY(Control<QRadioButton>(form, "rbNone")->isChecked());
            QVERIFY(!Control<QCheckBox>(form, "cbTerm")->isEnabled());
            // Without /ini, the settings path falls back to AppPath.
            QCOMPARE(Control<QLabel>(form, "lbIniPath")->toolTip(), ProgramEnv().AppPath);
            DoSteps(form, {"=Second", "OKBtn"});
        });
        QVERIFY(dialog.Execute(QStringLiteral("T"), QStringLiteral("N"), true, Groups, name, cmdLine));
        QCOMPARE(cmdLine, QStringLiteral("Weekly /force"));
    }

    void longSettingsPathIsShortenedToFit()
    {
        TShortcutDialog dialog;
        QString name = QStringLiteral("N");
        // Twelve repeats make the path far longer than the label can show.
        const QString path = QStringLiteral("/home/someone/") +
                             QStringLiteral("very long folder name/").repeated(12) +
                             QStringLiteral("settings");
        QString cmdLine = QStringLiteral("Daily \"/ini:") + path + u'"';
        TModalDriver driver(QStringLiteral("ShortcutDialog"), [&](QWidget *form) {
            auto *label = Control<QLabel>(form, "lbIniPath");
            // The label shows an elided path with "...", keeps its end "settings" and fits within
            // the list's width, while the tooltip and the command line keep the full path.
            QVERIFY(label->text().contains(QStringLiteral("...")));
            QVERIFY(label->text().endsWith(QStringLiteral("settings")));
            QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <=
                    Control<QListWidget>(form, "lbConfigs")->width());
            QCOMPARE(label->toolTip(), path);
            QTest::mouseClick(Control<QPushButton>(form, "OKBtn"), Qt::LeftButton);
        });
        QVERIFY(dialog.Execute(QStringLiteral("T"), QStringLiteral("N"), true, Groups, name, cmdLine));
        QVERIFY(cmdLine.contains(path));
    }

    void everyControlCanBeReachedAndNamed()
    {
        TShortcutDialog dialog;
        QString name;
        QString cmdLine;
        QStringList unnamed;
        QSet<QString> reached;
        TModalDriver driver(QStringLiteral("ShortcutDialog"), [&](QWidget *form) {
            // Thirty Tab presses, recording the focused control's name before each.
            for (int i = 0; i < 30; ++i) {
                if (QWidget *focus = QApplication::focusWidget())
                    reached.insert(focus->objectName());
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            // Every visible, focusable, named control must be named for assistive tools by its
            // button text, an accessible name or a label whose buddy it is.
            for (auto *control : form->findChildren<QWidget *>()) {
                if (!control->isVisible() || control->focusPolicy() == Qt::NoFocus ||
                    control->objectName().isEmpty())
                    continue;
                auto *button = qobject_cast<QAbstractButton *>(control);
                if ((button ? button->text() : QString()).isEmpty() && control->accessibleName().isEmpty() &&
                    !form->findChildren<QLabel *>().contains(nullptr)) {
                    bool labelled = false;
                    for (auto *label : form->findChildren<QLabel *>())
                        labelled |= label->buddy() == control;
                    if (!labelled)
                        unnamed << control->objectName();
                }
            }
            QTest::keyClick(form, Qt::Key_Escape);
        });
        dialog.Execute(QStringLiteral("T"), QStringLiteral("Name:"), true, Groups, name, cmdLine);
        QCOMPARE(unnamed, QStringList());
        for (const char *control :
             {"lbConfigs", "edName", "cbWritelog", "cbLockScreen", "OKBtn", "CancelBtn"})
            QVERIFY2(reached.contains(QLatin1String(control)), control);
        // Of the radio buttons, only rbNone must be reached by Tab.
        QVERIFY(reached.contains(QStringLiteral("rbNone")));
    }

    void desktopShortcutIsWrittenAfterTheQuestion_data()
    {
        // The replace question appears only when the file exists; the file is written when it is
        // new or when the answer is yes.
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<bool>("written");
        QTest::newRow("new") << false << false << true;
        QTest::newRow("replace: yes") << true << true << true;
        QTest::newRow("replace: no") << true << false << false;
    }

    void desktopShortcutIsWrittenAfterTheQuestion()
    {
        QFETCH(bool, exists);
        QFETCH(bool, answerYes);
        QFETCH(bool, written);
        const TestSupport::TEnvironmentGuard guard({"HOME", "XDG_CONFIG_HOME"});
        QTemporaryDir home;
        // HOME points at a temporary directory, so the launcher goes to its Desktop folder.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Desktop")));
        // The name, with a non-ASCII letter and %, is used as the file name as it stands.
        const QString file = home.path() + QStringLiteral("/Desktop/Täglich 100%.desktop");
        if (exists)
            QVERIFY(TestSupport::WriteAll(file, "old"));
        QString question;
        TModalDriver driver(QStringLiteral("ShowMsgDialog"), [&](QWidget *message) {
            question = Control<QLabel>(message, "stInfo")->text();
            // Alt+Y or Alt+N answers through the buttons' mnemonics.
            QTest::keyClick(message, answerYes ? Qt::Key_Y : Qt::Key_N, Qt::AltModifier);
        });
        QCOMPARE(CreateDesktopShortcut(QStringLiteral("Täglich 100%"), QStringLiteral("\"My Group\" /force")),
                 written);
        QCOMPARE(question,
                 exists ? QStringLiteral("Replace existing desktop shortcut \"Täglich 100%\"?") : QString());
        const QByteArray content = TestSupport::ReadAll(file);
        // The old content remains exactly when nothing was written.
        QCOMPARE(content == "old", !written);
        if (written) {
            // The Exec line is the program file from initTestCase followed by the command line.
            QVERIFY(content.contains("Exec=/usr/local/bin/akstarter \"My Group\" /force\n"));
            // The launcher is made executable.
            QCOMPARE(TestSupport::FileMode(file), 0755);
        }
    }

    // Without a desktop folder the launcher may go into the applications menu, where
    // every desktop finds it; a failure names the file and the system's reason.
    void desktopShortcutWithoutDesktopFolder_data()
    {
        QTest::addColumn<QString>("prepare"); // "blocked": a file in the applications folder's place
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<QString>("written"); // relative to HOME, empty: none
        // Accepting writes to .local/share/applications under HOME, refusing writes nothing, and a
        // blocked folder fails even after yes.
        QTest::newRow("menu accepted") << "" << true << ".local/share/applications/Daily.desktop";
        QTest::newRow("menu refused") << "" << false << "";
        QTest::newRow("cannot be written") << "blocked" << true << "";
    }
    void desktopShortcutWithoutDesktopFolder()
    {
        QFETCH(QString, prepare);
        QFETCH(bool, answerYes);
        QFETCH(QString, written);
        const TestSupport::TEnvironmentGuard guard({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"});
        QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
        // Unset so that the applications folder is derived from HOME.
        qunsetenv("XDG_DATA_HOME");
        if (prepare == u"blocked") {
            QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/.local/share")));
            // A plain file where the applications folder should be makes creating that folder
            // fail.
            QVERIFY(TestSupport::WriteAll(home.path() + QStringLiteral("/.local/share/applications"), "x"));
        }
        QStringList shown;
        std::optional<TMessageCatcher> error; // only for what follows the question
        TModalDriver answer(QStringLiteral("ShowMsgDialog"), [&](QWidget *ADialog) {
            if (auto *info = ADialog->findChild<QLabel *>(QStringLiteral("stInfo")))
                shown << info->text();
            // Yes is the default button; Esc answers no.
            PressKey(ADialog, answerYes ? Qt::Key_Return : Qt::Key_Escape);
            // The catcher is armed after the question is answered, so only a later message is
            // caught; it is emplaced whenever this callback runs.
            error.emplace();
        });
        const bool made = CreateDesktopShortcut(QStringLiteral("Daily"), QStringLiteral("Daily /force"));
        QCOMPARE(made, !written.isEmpty());
        QVERIFY(answer.Ran());
        // The question names both folders, with the temporary HOME inserted.
        QCOMPARE(shown.value(0),
                 QStringLiteral("There is no desktop folder \"%1/Desktop\" to put the shortcut "
                                "in.\nPut it into the applications menu (\"%1/.local/share/"
                                "applications\") instead?")
                     .arg(home.path()));
        QVERIFY(error);
        // An error message appears only in the blocked case, naming the file and the system's
        // reason.
        QCOMPARE(error->Ran(), prepare == u"blocked");
        if (prepare == u"blocked")
            QCOMPARE(error->Text(),
                     QStringLiteral("Error creating desktop shortcut \"%1/.local/share/applications/"
                                    "Daily.desktop\"!\nNot a directory")
                         .arg(home.path()));
        // After success the file is a launcher with an Exec line; otherwise no file is left in the
        // applications folder.
        if (!written.isEmpty())
            QVERIFY(TestSupport::ReadAll(home.path() + u'/' + written).contains("Exec="));
        else
            QVERIFY(
                !QFileInfo::exists(home.path() + QStringLiteral("/.local/share/applications/Daily.desktop")));
    }
};

QTEST_MAIN(TestShortcutDlg)
#include "tst_shortcutdlg.moc"
