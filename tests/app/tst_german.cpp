// The program in German: the main window, and the run log of an unattended run, with
// the catalogues compiled from po/*/de.po.

#include "app/GuiQuestions.h"
#include "app/MainForm.h"
#include "config/ProgramEnv.h"
#include "config/StarterConfig.h"
#include "run/Starter.h"
#include "util/FileUtils.h"
#include "util/SystemInfo.h"
#include "util/Translate.h"

#include "support/PrivateSystemBus.h"
#include "support/TaskFiles.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Paths of the built programs, fixed at build time.
const QString StarterProgram = QStringLiteral(AK_STARTER_PATH);
const QString ArkivoProgram = QStringLiteral(AK_ARKIVO_PATH);

// The texts a user sees or hears of one widget.
QStringList ShownTexts(const QWidget *AWidget)
{
    // Empty texts are removed below, so a widget without a tooltip or accessible name adds
    // nothing.
    QStringList texts{AWidget->windowTitle(), AWidget->toolTip(), AWidget->accessibleName()};
    if (const auto *label = qobject_cast<const QLabel *>(AWidget))
        texts << label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(AWidget))
        texts << button->text();
    if (const auto *group = qobject_cast<const QGroupBox *>(AWidget))
        texts << group->title();
    if (const auto *edit = qobject_cast<const QLineEdit *>(AWidget))
        texts << edit->placeholderText();
    if (const auto *combo = qobject_cast<const QComboBox *>(AWidget))
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
    texts.removeAll(QString());
    return texts;
}

} // namespace

class TestGerman final : public QObject
{
    Q_OBJECT

    TPrivateSystemBus FBus;

private slots:
    void initTestCase()
    {
        // The language is set before any window exists. The comparison confirms that the German
        // catalogue was actually loaded.
        InitLanguage(QStringLiteral("de"), QStringLiteral(AK_LOCALE_BUILD_DIR));
        QCOMPARE(Tr("Backup task"), QStringLiteral("Sicherungsauftrag"));
        // The private system bus records the calls the program makes, such as the power-off at the
        // end of the run.
        QVERIFY2(FBus.Start(), qPrintable(FBus.Error()));
    }
    void cleanupTestCase() { FBus.Stop(); }

    // A text the catalogue translates but the window shows in English was fetched before
    // the language was set, or never passed through the catalogue.
    void showsTheMainWindowInGerman()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The settings files point into the temporary folder, so the form starts from empty
        // settings.
        TProgramEnv env = ProgramEnv();
        env.IniDir = SetDirName(dir.path());
        env.IniName = dir.filePath(QStringLiteral("akstarter.ini"));
        env.BackupIniName = dir.filePath(QStringLiteral("arkivo.ini"));
        SetProgramEnv(env);
        TGuiQuestions questions;
        TStarter starter(questions);
        starter.Setup({});
        TMainForm form(starter);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("Arkivo unter anderem Benutzerkonto starten"));

        QStringList english;
        QStringList cut;
        QList<QWidget *> widgets = form.findChildren<QWidget *>();
        widgets.prepend(&form);
        for (const QWidget *widget : std::as_const(widgets)) {
            for (const QString &text : ShownTexts(widget)) {
                const QByteArray source = text.toUtf8();
                // A shown text that either domain would still translate is a catalogue source
                // text, so it was shown untranslated.
                if (Tr(source.constData()) != text || DTr(source.constData()) != text)
                    english << widget->objectName() + QStringLiteral(": ") + text;
            }
            const bool hasText =
                qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget);
            // A visible label or button narrower than its minimum size hint shows its German text
            // cut off.
            if (hasText && widget->isVisible() && widget->width() < widget->minimumSizeHint().width())
                cut << widget->objectName();
        }
        QVERIFY2(english.isEmpty(), qPrintable(english.join(u'\n')));
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("cut off: ") + cut.join(u' ')));
    }

    // One group with a task that works and one whose backup disk is missing, and a group
    // that does not exist: every line of the run log in German, the group's name intact.
    void writesTheRunLogInGerman()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString conf = dir.filePath(QStringLiteral("conf"));
        QVERIFY(QDir().mkpath(conf));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("home/.config"))));
        const QString source = dir.filePath(QStringLiteral("src"));
        QVERIFY(QDir().mkpath(source));
        QVERIFY(WriteAll(source + QStringLiteral("/a.txt"), "a"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("dest"))));
        TTaskFile good;
        good.Destination = dir.filePath(QStringLiteral("dest"));
        good.Sources = {source};
        const QString goodName = dir.filePath(QStringLiteral("gut.buj"));
        QVERIFY(WriteTaskFile(goodName, good));
        TTaskFile bad = good;
        bad.Destination = dir.filePath(QStringLiteral("nicht-da/Sicherung"));
        const QString badName = dir.filePath(QStringLiteral("schlecht.buj"));
        QVERIFY(WriteTaskFile(badName, bad));

        // The group name has a non-ASCII letter, to check that it comes through the ini file and
        // the log intact.
        const QString group = QStringLiteral("Täglich");
        TStarterConfig config;
        TTaskProperties &daily = *config.Groups[size_t(config.AddGroup(group))];
        daily.User = GetUserLogonName();
        // A stored password with no prompt lets the unattended run go ahead without asking
        // anything.
        daily.Pwd = QStringLiteral("stored");
        daily.PwdPrompt = false;
        daily.Status = 0;
        daily.AddTask(goodName, true);
        daily.AddTask(badName, true);
        QVERIFY(config
                    .Save(conf + QStringLiteral("/akstarter.ini"), QStringLiteral("AkStarter"),
                          QStringLiteral("1.0"))
                    .Ok);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing LC_ALL and LC_MESSAGES lets LANGUAGE and LANG choose German. Without a display
        // variable, no window can be opened.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("PATH"),
                   QFileInfo(ArkivoProgram).absolutePath() + u':' + env.value(QStringLiteral("PATH")));
        // Power-off requests go to the private bus instead of the machine's own logind.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), FBus.Address());
        // Calls recorded by earlier tests are cleared, so the check at the end sees only this
        // run's calls.
        FBus.Reset();

        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        // The child gets a session of its own, detached from the test's terminal.
        process.setChildProcessModifier([] { setsid(); });
        // "Täglich" exists and "Wöchentlich" does not. /end:shutdown asks for power-off after the
        // run, which the private bus only records.
        process.start(StarterProgram, {group, QStringLiteral("Wöchentlich"), QStringLiteral("/force"),
                                       QStringLiteral("/logmode:1"), QStringLiteral("/end:shutdown"),
                                       QStringLiteral("/ini:") + conf + u'/'});
        // A run that hangs is killed, so the test still ends.
        if (!process.waitForFinished(60000)) {
            kill(pid_t(process.processId()), SIGKILL);
            process.waitForFinished();
            QFAIL("the unattended run did not end");
        }
        // The failed task and the unknown group end the run with exit status 1.
        QCOMPARE(process.exitCode(), 1);

        QStringList lines =
            QString::fromUtf8(ReadAll(conf + QStringLiteral("/akstarter.log"))).split(QStringLiteral("\r\n"));
        QVERIFY(lines.size() > 2);
        lines.removeFirst(); // the program's name and version
        // Start and end lines carry the time, so they are replaced with a fixed marker before the
        // comparison.
        for (QString &line : lines)
            for (const QString &prefix : {QStringLiteral("  ==> Start: "), QStringLiteral("  ==> Ende: ")})
                if (line.startsWith(prefix))
                    line = prefix + QStringLiteral("<Zeit>");
        QCOMPARE(
            lines,
            QStringList(
                {QStringLiteral("  ==> Start: <Zeit>"),
                 QStringLiteral("  ->  Sicherungsgruppe: Täglich - Benutzername: ") + GetUserLogonName(),
                 QStringLiteral("      Sicherungsauftrag: ") + goodName,
                 QStringLiteral("      Sicherungsauftrag: ") + badName,
                 QStringLiteral("  *** Arkivo meldet einen Fehler: Zielpfad nicht gefunden!"),
                 QStringLiteral("  *** Unbekannte Gruppe: Wöchentlich"), QStringLiteral("  ==> Ende: <Zeit>"),
                 QStringLiteral("  ==> Das System wird heruntergefahren!"), QString(), QString()}));
        // The good task really ran: its source folder was copied into dest.
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("dest/src/a.txt"))));
        // /end:shutdown turned into a logind PowerOff call without interactive authorisation.
        QVERIFY(FBus.Calls().contains(QStringLiteral("Manager.PowerOff(false)")));
    }
};

QTEST_MAIN(TestGerman)
#include "tst_german.moc"
