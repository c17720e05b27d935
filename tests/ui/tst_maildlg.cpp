/*
 * Drives the mail settings dialog through its modal loop and checks what it writes back into a
 * TMailData and into its ini file. Each test builds its settings with Settings, then Run opens the
 * dialog on them while a TModalDriver action clicks and types as a user would. Nested drivers
 * answer the input, question, password and memo dialogs that the mail dialog opens in turn, and a
 * TMessageCatcher collects the text of a message shown during a click. init gives every test
 * function, and every data row, a fresh temporary directory and dialog, and cleanup frees both, so
 * no history carries over between tests.
 */
#include "config/ProgramEnv.h"
#include "config/UnicodeIniFile.h"
#include "ui/MailDlg.h"
#include "ui/NumberEd.h"
#include "util/FileUtils.h"

#include "ModalHelper.h"
#include "support/SmtpServer.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace ModalHelper;
using namespace TestSupport;

class TestMailDialog final : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    // Created in init and freed in cleanup. keepsTheAddressHistory also frees it early, so that
    // the ini file can be read after the dialog is gone.
    std::unique_ptr<TMailDialog> FDialog;

    // Starting point for every test: the dialog's defaults with a loopback server, one sender and
    // one recipient, so a plain OK is accepted. sendsATestMail passes its test server's port here
    // instead of the default 25.
    static TMailData Settings(quint16 APort = 25)
    {
        TMailData data = TMailData::DefaultValues();
        data.SMTP = QStringLiteral("127.0.0.1");
        data.Port = APort;
        data.Sender = QStringLiteral("backup@example.org");
        data.Recipients = QStringLiteral("admin@example.org");
        return data;
    }

    // Runs the dialog on AData; AAction acts on it as the user.
    bool Run(TMailData &AData, const std::function<void(QWidget *)> &AAction)
    {
        // The driver is created before Execute enters its modal loop, so its action is ready to
        // act on the dialog named MailDialog once that dialog shows.
        TModalDriver driver(QStringLiteral("MailDialog"), AAction, 20000);
        // Execute returns true when the dialog closes with OK and false when it is left with
        // Escape, as the tests below rely on. AData is passed by reference and is what the tests
        // inspect afterwards.
        const bool ok = FDialog->Execute(QStringLiteral("Send mail on errors"), true, AData);
        // A driver that never ran only warns here. The caller's own checks on ok and on AData then
        // fail instead.
        if (!driver.Ran())
            qWarning("the mail dialog was not driven");
        return ok;
    }

private slots:
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        // An invalid directory would leave keepsTheAddressHistory nowhere to write its ini file.
        QVERIFY(FDir->isValid());
        FDialog = std::make_unique<TMailDialog>();
    }
    void cleanup()
    {
        // The dialog is freed before the directory because it may hold the path of an ini file
        // inside it. keepsTheAddressHistory shows that the file holds the changes once the dialog
        // is gone.
        FDialog.reset();
        FDir.reset();
    }

    void securityModeSetsThePort()
    {
        TMailData data = Settings();
        data.SecureMode = stImplicit;
        data.Port = 465;
        const bool ok = Run(data, [](QWidget *ADialog) {
            auto *secure = Control<QComboBox>(ADialog, "cbSecure");
            auto *port = Control<TRangeEdit>(ADialog, "edPort");
            QCOMPARE(secure->currentText(), QStringLiteral("Always (implicit)"));
            secure->setFocus();
            // Home picks the first mode, which sets port 25. End picks the last, the implicit one,
            // which sets 465. Up from there picks the entry above it, which is stRequired as
            // checked after OK, and sets 25 again.
            QTest::keyClick(secure, Qt::Key_Home);
            QCOMPARE(port->Value(), 25);
            QTest::keyClick(secure, Qt::Key_End);
            QCOMPARE(port->Value(), 465);
            QTest::keyClick(secure, Qt::Key_Up);
            QCOMPARE(port->Value(), 25);
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        });
        QVERIFY(ok);
        // OK stores the last choice and the port it set, not the 465 the test started with.
        QCOMPARE(data.SecureMode, stRequired);
        QCOMPARE(data.Port, 25);
    }

    void keepsAnUnlistedSecurityMode()
    {
        TMailData data = Settings();
        // TSecTransfer(7) is a mode with no entry in the box. With only OK clicked, the dialog
        // must write back this same value and not whatever entry the box shows.
        data.SecureMode = TSecTransfer(7);
        QVERIFY(Run(data, [](QWidget *ADialog) {
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        }));
        QCOMPARE(int(data.SecureMode), 7);
    }

    // The local mail program needs no server: its controls go grey, and OK is taken.
    void choosesTheLocalMailProgram()
    {
        TMailData data = Settings();
        // The server is cleared, so OK can pass only once delivery no longer needs a server. The
        // no-server row of refusesIncompleteSettings shows that OK is refused otherwise.
        data.SMTP.clear();
        data.MailProgram = QStringLiteral("/usr/lib/sendmail");
        QVERIFY(Run(data, [](QWidget *ADialog) {
            auto *delivery = Control<QComboBox>(ADialog, "cbDelivery");
            // The initial selection stays SMTP server even though a mail program path is set. Only
            // the End key below switches delivery.
            QCOMPARE(delivery->currentText(), QStringLiteral("SMTP server"));
            QVERIFY(Control<QComboBox>(ADialog, "cbServer")->isEnabled());
            delivery->setFocus();
            QTest::keyClick(delivery, Qt::Key_End);
            QCOMPARE(delivery->currentText(), QStringLiteral("Local mail program (sendmail)"));
            QVERIFY(!Control<QComboBox>(ADialog, "cbServer")->isEnabled());
            QVERIFY(!Control<QComboBox>(ADialog, "cbSecure")->isEnabled());
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        }));
        QCOMPARE(data.Delivery, mdMailProgram);
        // The program path set before Run comes back unchanged.
        QCOMPARE(data.MailProgram, QStringLiteral("/usr/lib/sendmail"));
    }

    void refusesIncompleteSettings_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        // Each row sets the server, the sender and the reply address, and types a port. The
        // message column is the exact text expected, or * for a range message that need only
        // mention 65535.
        QTest::newRow("no server") << QString() << QStringLiteral("a@b.org") << QString()
                                   << QStringLiteral("25")
                                   << QStringLiteral("Please specify an SMTP server!");
        // No sender at all is fine: the report goes out as the account at this host.
        QTest::newRow("sender not an address")
            << QStringLiteral("[::1]") << QStringLiteral("a@") << QString() << QStringLiteral("25")
            << QStringLiteral("Please specify a valid sender address!");
        // Without an @ the sender reads as a name, so it needs a reply address, and the reply
        // column is empty here.
        QTest::newRow("name without reply address")
            << QStringLiteral("mail") << QStringLiteral("Backup robot") << QString() << QStringLiteral("25")
            << QStringLiteral("A sender name without \"@\" needs a valid reply address!");
        // The port rows give a valid server and sender, so the port is the only thing wrong: 0 and
        // 70000 both lie outside the range the message names.
        QTest::newRow("port 0") << QStringLiteral("mail") << QStringLiteral("a@b.org") << QString()
                                << QStringLiteral("0") << QStringLiteral("*");
        QTest::newRow("port 70000") << QStringLiteral("mail") << QStringLiteral("a@b.org") << QString()
                                    << QStringLiteral("70000") << QStringLiteral("*");
    }
    void refusesIncompleteSettings()
    {
        QFETCH(QString, server);
        QFETCH(QString, sender);
        QFETCH(QString, reply);
        QFETCH(QString, port);
        QFETCH(QString, message);
        TMailData data = Settings();
        data.SMTP = server;
        data.Sender = sender;
        data.ReplyTo = reply;
        // Copied before Run, so that after the cancel the server in data can be compared with what
        // went in.
        const TMailData before = data;
        QString shown;
        const bool ok = Run(data, [&shown, port](QWidget *ADialog) {
            auto *edit = Control<TRangeEdit>(ADialog, "edPort");
            edit->setFocus();
            // selectAll makes the typed port replace the field's text instead of being added to
            // it.
            edit->selectAll();
            QTest::keyClicks(edit, port);
            // The catcher is set up before the click, so it is in place when OK shows its message.
            // If no message came, shown stays empty and the comparison below fails.
            TMessageCatcher catcher;
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
            if (catcher.Wait())
                shown = catcher.Text();
            // A refused OK leaves the dialog open. Escape then closes it, so Execute returns
            // false.
            QVERIFY(ADialog->isVisible());
            QTest::keyClick(ADialog, Qt::Key_Escape);
        });
        QVERIFY(!ok);
        if (message == QStringLiteral("*"))
            QVERIFY2(shown.contains(QStringLiteral("65535")), qPrintable(shown));
        else
            QCOMPARE(shown, message);
        QCOMPARE(data.SMTP, before.SMTP);
    }

    void editsTheRecipients()
    {
        TMailData data = Settings();
        // The first name holds a quoted comma, yet the list below shows two entries, so the text
        // is split only at the comma outside the quotes.
        data.Recipients = QStringLiteral("\"Doe, John\" <john@example.org>,ops@example.org");
        const bool ok = Run(data, [](QWidget *ADialog) {
            auto *list = Control<QListWidget>(ADialog, "lbRecipients");
            QCOMPARE(list->count(), 2);
            QCOMPARE(list->item(0)->text(), QStringLiteral("\"Doe, John\" <john@example.org>"));
            {
                // Answers the input dialog that the Add button opens: it types into whatever has
                // the focus there and confirms with Return.
                TModalDriver input(QStringLiteral("InputTextDialog"), [](QWidget *) {
                    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("new@example.org"));
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                });
                QTest::mouseClick(Control<QPushButton>(ADialog, "btnAdd"), Qt::LeftButton);
                QVERIFY(input.Ran());
            }
            QCOMPARE(list->count(), 3);
            // The new entry is appended at row 2 and becomes the current row.
            QCOMPARE(list->currentRow(), 2);
            // The typed address is among the suggestions from now on.
            {
                QStringList offered;
                // Collects every entry of every combo box in the input dialog, then leaves with
                // Escape. Escape adds nothing, as the unchanged count of 3 below shows.
                TModalDriver input(QStringLiteral("InputTextDialog"), [&offered](QWidget *AInput) {
                    for (const QComboBox *box : AInput->findChildren<QComboBox *>())
                        for (int i = 0; i < box->count(); ++i)
                            offered << box->itemText(i);
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                });
                QTest::mouseClick(Control<QPushButton>(ADialog, "btnAdd"), Qt::LeftButton);
                QVERIFY(input.Ran());
                QVERIFY2(offered.contains(QStringLiteral("new@example.org")), qPrintable(offered.join(u' ')));
            }
            QCOMPARE(list->count(), 3);
            // Removing the last entry selects the new last one.
            {
                // Return answers the question that Remove asks. The entry removed is the current
                // row, 2, which is the address added above.
                TModalDriver yes(QStringLiteral("ShowMsgDialog"),
                                 [](QWidget *AQuestion) { QTest::keyClick(AQuestion, Qt::Key_Return); });
                QTest::mouseClick(Control<QPushButton>(ADialog, "btnRemove"), Qt::LeftButton);
                QVERIFY(yes.Ran());
            }
            QCOMPARE(list->count(), 2);
            QCOMPARE(list->currentRow(), 1);
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        });
        QVERIFY(ok);
        // With the added address removed again, the stored list is the string the test began with,
        // quotes and comma included.
        QCOMPARE(data.Recipients, QStringLiteral("\"Doe, John\" <john@example.org>,ops@example.org"));
    }

    void noRecipientOpensTheAddAction()
    {
        TMailData data = Settings();
        data.Recipients.clear();
        bool added = false;
        const bool ok = Run(data, [&added](QWidget *ADialog) {
            // Both are set up before the click. OK with an empty list shows a message and then
            // opens the input dialog, where the driver types the address.
            TMessageCatcher message;
            TModalDriver input(QStringLiteral("InputTextDialog"), [&added](QWidget *) {
                QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("late@example.org"));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                added = true;
            });
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
            QCOMPARE(message.Text(), QStringLiteral("Please specify at least one recipient!"));
        });
        QVERIFY(added);
        // After the address is added, the dialog closes as accepted without a second OK click.
        QVERIFY(ok);
        QCOMPARE(data.Recipients, QStringLiteral("late@example.org"));
    }

    void passwordShowsAsBullets()
    {
        TMailData data = Settings();
        // Four characters, so the masked text below is four masking characters.
        data.Password = "pw12";
        const bool ok = Run(data, [](QWidget *ADialog) {
            auto *shown = Control<QLineEdit>(ADialog, "edSmtpPwd");
            QCOMPARE(shown->text(), QString(4, QChar(0x25CF)));
            // It takes no typing and does not look as if it did: the window's colour, not
            // an edit field's.
            QVERIFY(shown->isReadOnly());
            // Samples a pixel just inside the right edge at half height, where the field's
            // background shows.
            const QColor inside = shown->grab().toImage().pixelColor(shown->width() - 6, shown->height() / 2);
            QCOMPARE(inside, shown->palette().color(QPalette::Window));
            QVERIFY(inside != Control<QLineEdit>(ADialog, "edSubject")->palette().color(QPalette::Base));
            // Clicked near the check box's top-left corner. After the click the field shows the
            // password in plain text.
            QTest::mouseClick(Control<QCheckBox>(ADialog, "cbShowPwd"), Qt::LeftButton, {}, QPoint(8, 8));
            QCOMPARE(shown->text(), QStringLiteral("pw12"));
            // bbPassword opens the new password dialog. This driver types the new password and
            // confirms, and the field shows it in plain text because the check box is still on.
            TModalDriver enter(QStringLiteral("NewPwdDialog"), [](QWidget *APwd) {
                QTest::keyClicks(Control<QLineEdit>(APwd, "edtPwd"), QStringLiteral("Longer pass 5"));
                QTest::mouseClick(Control<QPushButton>(APwd, "OKBtn"), Qt::LeftButton);
            });
            QTest::mouseClick(Control<QWidget>(ADialog, "bbPassword"), Qt::LeftButton);
            QVERIFY(enter.Ran());
            QCOMPARE(shown->text(), QStringLiteral("Longer pass 5"));
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        });
        QVERIFY(ok);
        // The password is stored as bytes, so it is compared with a QByteArray.
        QCOMPARE(data.Password, QByteArray("Longer pass 5"));
    }

    void keepsTheAddressHistory()
    {
        const QString ini = FDir->filePath(QStringLiteral("arkivo.ini"));
        // The backup program's file in its own encoding, UTF-8 with a marker.
        QVERIFY(WriteAll(ini, "\xEF\xBB\xBF[MailTo]\r\nAddress0=old@example.org\r\n[Other]\r\nKeep=ä\r\n"));
        // Loaded before Run, so the sender box already holds the one stored address.
        FDialog->LoadFromIni(ini);
        TMailData data = Settings();
        data.ReplyTo = QStringLiteral("reply@example.org");
        QVERIFY(Run(data, [](QWidget *ADialog) {
            QCOMPARE(Control<QComboBox>(ADialog, "cbSender")->count(), 1);
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        }));
        // Freed before reading, because the test expects the history to be on disk once the dialog
        // is gone.
        FDialog.reset();
        const QByteArray bytes = ReadAll(ini);
        // The file keeps its marker after being written back.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        TIniDocument doc(ini);
        doc.LoadFromBytes(bytes);
        // The newest address comes first: the reply address, then the sender, then the old entry,
        // moved down to Address2.
        QCOMPARE(doc.ReadString(QStringLiteral("MailTo"), QStringLiteral("Address0"), QString()),
                 QStringLiteral("reply@example.org"));
        QCOMPARE(doc.ReadString(QStringLiteral("MailTo"), QStringLiteral("Address1"), QString()),
                 QStringLiteral("backup@example.org"));
        QCOMPARE(doc.ReadString(QStringLiteral("MailTo"), QStringLiteral("Address2"), QString()),
                 QStringLiteral("old@example.org"));
        // The server used is kept too, in a section of its own.
        QCOMPARE(doc.ReadString(QStringLiteral("SmtpServer"), QStringLiteral("History0"), QString()),
                 QStringLiteral("127.0.0.1"));
        // A foreign section survives with its non-ASCII value intact.
        QCOMPARE(doc.ReadString(QStringLiteral("Other"), QStringLiteral("Keep"), QString()),
                 QStringLiteral("ä"));
    }

    void sendsATestMail_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("accepted") << false;
        QTest::newRow("recipient refused") << true;
    }
    void sendsATestMail()
    {
        QFETCH(bool, refuse);
        // The test server runs in this process. RefusedRecipients makes it refuse the one
        // recipient that Settings puts in.
        TSmtpServer server;
        TSmtpServerOptions options;
        if (refuse)
            options.RefusedRecipients = {QStringLiteral("admin@example.org")};
        // Without a server to talk to, the test is skipped rather than failed, with the server's
        // error given as the reason.
        if (!server.Start(options))
            QSKIP(qPrintable(QStringLiteral("no SMTP test server: ") + server.Error()));
        TMailData data = Settings(server.Port());
        QString result;
        QString protocol;
        const bool ok = Run(data, [&](QWidget *ADialog) {
            // Both drivers are in place before btnTest is clicked. The message driver keeps the
            // result text, and the memo driver keeps the protocol, which is shown only when
            // sending failed, as memo.Ran() equal to refuse shows.
            TModalDriver message(QStringLiteral("ShowMsgDialog"), [&result](QWidget *AMessage) {
                result = Control<QLabel>(AMessage, "stInfo")->text();
                AMessage->close();
            });
            TModalDriver memo(QStringLiteral("MemoDialog"), [&protocol](QWidget *AMemo) {
                protocol = AMemo->findChild<QPlainTextEdit *>()->toPlainText();
                AMemo->close();
            });
            QTest::mouseClick(Control<QPushButton>(ADialog, "btnTest"), Qt::LeftButton);
            QVERIFY(message.Ran());
            QCOMPARE(memo.Ran(), refuse);
            // Escape leaves the dialog, so Run returns false in both rows. Sending the test mail
            // does not close the dialog.
            QTest::keyClick(ADialog, Qt::Key_Escape);
        });
        QVERIFY(!ok);
        if (refuse) {
            QVERIFY2(result.startsWith(QStringLiteral("The test mail could not be sent:")),
                     qPrintable(result));
            QVERIFY2(protocol.contains(QStringLiteral("RCPT TO")), qPrintable(protocol));
            // A refused recipient means no message reaches the server.
            QVERIFY(server.Messages().isEmpty());
        } else {
            QCOMPARE(result, QStringLiteral("The test mail was sent."));
            // QTRY_COMPARE polls, since the server may record the message only after the dialog
            // has reported success.
            QTRY_COMPARE(server.Messages().size(), 1);
            QCOMPARE(server.Messages().constFirst().RcptTos(),
                     QStringList{QStringLiteral("admin@example.org")});
        }
    }
};

QTEST_MAIN(TestMailDialog)
#include "tst_maildlg.moc"
