/*
 * Edits the mail settings for reports and can send a test mail with them. Execute loads a
 * TMailData into the controls, with suggestions for server, user and addresses taken from
 * FHistory. After OK it reads the controls back through Current and adds the values used to that
 * history, which the destructor saves. The password is kept only in MailPwd as bytes, changed
 * through a separate password dialog and shown as bullets or plain text. CanClose checks the port,
 * server, recipients and sender before OK and before a test mail. SendTestMail sends with the same
 * data and returns the mailer's errors and its connection log.
 */
#include "ui/MailDlg.h"

#include "config/ProgramEnv.h"
#include "crypto/PasswordCrypt.h"
#include "mail/ErrorReport.h"
#include "mail/Mime.h"
#include "mail/SmtpMailer.h"
#include "ui/DlgHelpers.h"
#include "ui/FormUtils.h"
#include "ui/InpText.h"
#include "ui/MemoDlg.h"
#include "ui/NewPwdDlg.h"
#include "ui/NumberEd.h"
#include "ui/ShowMessageDlg.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>

namespace {

// cbSecureActivated switches the port between these: 465 for the implicit mode, 25 for all others.
constexpr int ImplicitTlsPort = 465;
constexpr int SmtpPort = 25;
// Shown once per byte of the hidden password.
const QChar Bullet(0x25CF);

QComboBox *NewHistoryBox(QWidget *AParent, const char *AName)
{
    auto *box = new QComboBox(AParent);
    box->setObjectName(QString::fromLatin1(AName));
    box->setEditable(true);
    // With NoInsert, Enter does not add to the list; the lists change only when Execute adds to
    // the history.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMaxVisibleItems(15);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(24);
    return box;
}

void SetItems(QComboBox *ABox, const QStringList &AItems, const QString &AText)
{
    ABox->clear();
    ABox->addItems(AItems);
    // Clearing the current index first keeps the first suggestion from replacing AText, which need
    // not be one of the items.
    ABox->setCurrentIndex(-1);
    ABox->setEditText(AText);
}

// One entry per address; a name with a comma keeps its quotes, so the list can be joined
// with commas again.
QStringList SplitRecipients(const QString &AList)
{
    QStringList entries;
    for (const TMailAddress &address : ParseAddressList(AList)) {
        // An entry without a name is the bare address. Every named entry is written as a quoted
        // name with inner quotes escaped, then the address in angle brackets: the name Team, Ops
        // with address a@b gives "Team, Ops" <a@b>.
        if (address.Name.isEmpty())
            entries << address.Address;
        else
            entries << u'"' + QString(address.Name).replace(u'"', QStringLiteral("\\\"")) +
                           QStringLiteral("\" <") + address.Address + u'>';
    }
    return entries;
}

} // namespace

TMailDialog::TMailDialog(QWidget *AParent)
    : TPlacedDialog(AParent,
                    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("MailDialog"));
    setWindowTitle(Tr("Mail settings"));

    cbServer = NewHistoryBox(this, "cbServer");
    edPort = new TRangeEdit(this);
    edPort->setObjectName(QStringLiteral("edPort"));
    edPort->SetMinValue(1);
    edPort->SetMaxValue(65535);
    // 25 until Execute sets the caller's port.
    edPort->SetValue(SmtpPort);
    edPort->setMaximumWidth(70);
    edPort->setToolTip(Tr("Port of the SMTP server"));
    cbSecure = new QComboBox(this);
    cbSecure->setObjectName(QStringLiteral("cbSecure"));
    cbSecure->addItems(
        {Tr("None"), Tr("If available (explicit)"), Tr("Require (explicit)"), Tr("Always (implicit)")});
    cbDelivery = new QComboBox(this);
    cbDelivery->setObjectName(QStringLiteral("cbDelivery"));
    cbDelivery->addItems({Tr("SMTP server"), Tr("Local mail program (sendmail)")});
    cbDelivery->setToolTip(Tr("How the report leaves this computer"));
    cbUser = NewHistoryBox(this, "cbUser");
    edSmtpPwd = new QLineEdit(this);
    edSmtpPwd->setObjectName(QStringLiteral("edSmtpPwd"));
    edSmtpPwd->setReadOnly(true);
    // Set with the button beside it: the field must not look as if it took typing.
    edSmtpPwd->setStyleSheet(QStringLiteral("QLineEdit { background: palette(window); }"));
    bbPassword = NewGlyphButton(this, "bbPassword", PasswordIcon(palette()), Tr("Enter password"));
    cbShowPwd = new QCheckBox(Tr("Show password"), this);
    cbShowPwd->setObjectName(QStringLiteral("cbShowPwd"));
    cbSender = NewHistoryBox(this, "cbSender");
    cbSender->setToolTip(Tr("Sender address, or a name for the reply address"));
    cbReply = NewHistoryBox(this, "cbReply");
    lbRecipients = new QListWidget(this);
    lbRecipients->setObjectName(QStringLiteral("lbRecipients"));
    lbRecipients->setMinimumHeight(80);
    btnAdd = new QPushButton(Tr("Add recipient"), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnEdit = new QPushButton(Tr("Edit recipient"), this);
    btnEdit->setObjectName(QStringLiteral("btnEdit"));
    btnRemove = new QPushButton(Tr("Remove recipient"), this);
    btnRemove->setObjectName(QStringLiteral("btnRemove"));
    edSubject = new QLineEdit(this);
    edSubject->setObjectName(QStringLiteral("edSubject"));
    edSubject->setPlaceholderText(DefaultMailSubject());
    cbMailLog = new QCheckBox(Tr("Write communication log to file"), this);
    cbMailLog->setObjectName(QStringLiteral("cbMailLog"));
    cbMail = new QCheckBox(Tr("Enable mail delivery"), this);
    cbMail->setObjectName(QStringLiteral("cbMail"));
    btnTest = new QPushButton(Tr("Send test mail"), this);
    btnTest->setObjectName(QStringLiteral("btnTest"));
    OKBtn = NewResultButton(this, this, DTr("OK"), "OKBtn", mrOk, true, [this] { return CanClose(); });
    CancelBtn = NewResultButton(this, this, DTr("Cancel"), "CancelBtn", mrCancel);

    auto *grid = new QGridLayout;
    int row = 0;
    // Puts the label in column 0 as the field's buddy, the field in column 1 and any extra
    // controls in column 2. The field's accessible name is the caption without its colon. A list's
    // label is aligned to the top so it stands beside the first line.
    const auto addRow = [&](const QString &ACaption, QWidget *AField, QLayout *ARest = nullptr) {
        auto *label = new QLabel(ACaption, this);
        label->setBuddy(AField);
        AField->setAccessibleName(QString(ACaption).remove(u':'));
        grid->addWidget(label, row, 0,
                        Qt::AlignLeft |
                            (qobject_cast<QListWidget *>(AField) ? Qt::AlignTop : Qt::AlignVCenter));
        grid->addWidget(AField, row, 1);
        if (ARest)
            grid->addLayout(ARest, row, 2);
        ++row;
    };
    // The port goes beside the server box in column 2, not on a row of its own.
    auto *portRow = new QHBoxLayout;
    auto *portLabel = new QLabel(Tr("Port:"), this);
    portLabel->setBuddy(edPort);
    edPort->setAccessibleName(Tr("Port"));
    portRow->addWidget(portLabel);
    portRow->addWidget(edPort);
    addRow(Tr("Delivery:"), cbDelivery);
    addRow(Tr("SMTP server:"), cbServer, portRow);
    addRow(Tr("Security:"), cbSecure);
    addRow(Tr("User name:"), cbUser);
    auto *pwdRow = new QHBoxLayout;
    pwdRow->addWidget(bbPassword);
    pwdRow->addWidget(cbShowPwd);
    addRow(Tr("Password:"), edSmtpPwd, pwdRow);
    addRow(Tr("Sender:"), cbSender);
    addRow(Tr("Reply address:"), cbReply);
    auto *recipientButtons = new QVBoxLayout;
    recipientButtons->addWidget(btnAdd);
    recipientButtons->addWidget(btnEdit);
    recipientButtons->addWidget(btnRemove);
    recipientButtons->addStretch(1);
    addRow(Tr("Recipients:"), lbRecipients, recipientButtons);
    addRow(Tr("Subject:"), edSubject);
    grid->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnTest);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(cbMailLog);
    layout->addWidget(cbMail);
    layout->addLayout(buttons);

    connect(bbPassword, &QToolButton::clicked, this, &TMailDialog::bbPasswordClick);
    connect(cbShowPwd, &QCheckBox::toggled, this, &TMailDialog::ShowPassword);
    // activated fires only when the user picks a mode, so Execute's setCurrentIndex never resets
    // the port.
    connect(cbSecure, &QComboBox::activated, this, &TMailDialog::cbSecureActivated);
    connect(cbDelivery, &QComboBox::currentIndexChanged, this, &TMailDialog::UpdateDeliveryControls);
    connect(btnAdd, &QPushButton::clicked, this, &TMailDialog::btnAddClick);
    connect(btnEdit, &QPushButton::clicked, this, &TMailDialog::btnEditClick);
    connect(lbRecipients, &QListWidget::itemDoubleClicked, this, &TMailDialog::btnEditClick);
    connect(btnRemove, &QPushButton::clicked, this, &TMailDialog::btnRemoveClick);
    connect(btnTest, &QPushButton::clicked, this, &TMailDialog::btnTestClick);

    AddHintKey(this);
    SetScreenReaderTabStops(this);
}

TMailDialog::~TMailDialog()
{
    // Saves the history once, with the additions from every accepted Execute during the dialog's
    // lifetime.
    FHistory.SaveToIni();
}

void TMailDialog::LoadFromIni(const QString &AIniName)
{
    // Must come before Execute for the suggestion lists to be filled.
    FHistory.LoadFromIni(AIniName);
}

bool TMailDialog::Execute(const QString &APrompt, bool AShowPwd, TMailData &AMailDat)
{
    cbShowPwd->setVisible(AShowPwd);
    // Show password starts unchecked on each Execute and is hidden unless AShowPwd is set.
    cbShowPwd->setChecked(false);
    cbMail->setText(APrompt);
    // Without a prompt the checkbox is hidden, but its checked state still goes to Enabled through
    // Current.
    cbMail->setVisible(!APrompt.isEmpty());
    SetItems(cbServer, FHistory.Servers, AMailDat.SMTP);
    SetItems(cbUser, FHistory.Users, AMailDat.Username);
    MailPwd = AMailDat.Password;
    // The checkbox is unchecked at this point, so the field shows bullets.
    ShowPassword();
    FillAddressBoxes();
    cbSender->setEditText(AMailDat.Sender);
    cbReply->setEditText(AMailDat.ReplyTo);
    lbRecipients->clear();
    lbRecipients->addItems(SplitRecipients(AMailDat.Recipients));
    if (lbRecipients->count() > 0)
        lbRecipients->setCurrentRow(0);
    fSecureMode = AMailDat.SecureMode;
    // The combo's rows stand for the modes stNone to stImplicit in index order. A stored mode
    // outside them leaves the combo empty and is kept in FUnlistedMode, so OK returns it unchanged
    // unless the user picks a mode.
    const bool listed = fSecureMode >= stNone && fSecureMode <= stImplicit;
    FUnlistedMode = listed ? -1 : fSecureMode;
    cbSecure->setCurrentIndex(listed ? fSecureMode : -1);
    edPort->SetValue(AMailDat.Port);
    cbDelivery->setCurrentIndex(AMailDat.Delivery == mdMailProgram ? 1 : 0);
    // Not shown in the dialog; passed through to Current unchanged.
    FMailProgram = AMailDat.MailProgram;
    UpdateDeliveryControls();
    edSubject->setText(AMailDat.Subject);
    cbMailLog->setChecked(AMailDat.WriteLog);
    cbMail->setChecked(AMailDat.Enabled);
    Place(CenterPos);
    cbServer->setFocus();
    if (exec() != mrOk)
        return false;

    AMailDat = Current();
    // Sender and reply address share one suggestion list.
    AddToHistory(FHistory.Addresses, AMailDat.Sender);
    AddToHistory(FHistory.Addresses, AMailDat.ReplyTo);
    AddToHistory(FHistory.Servers, AMailDat.SMTP);
    AddToHistory(FHistory.Users, AMailDat.Username);
    return true;
}

TMailData TMailDialog::Current() const
{
    // Starts from the defaults, so any TMailData field not set below gets its default value, not
    // the caller's.
    TMailData data = TMailData::DefaultValues();
    data.SMTP = cbServer->currentText().trimmed();
    data.Username = cbUser->currentText().trimmed();
    data.Password = MailPwd;
    data.Sender = cbSender->currentText().trimmed();
    data.ReplyTo = cbReply->currentText().trimmed();
    QStringList recipients;
    for (int i = 0; i < lbRecipients->count(); ++i)
        recipients << lbRecipients->item(i)->text();
    data.Recipients = recipients.join(u',');
    data.Subject = edSubject->text();
    // With no row picked (-1), the unlisted mode kept from Execute is returned.
    data.SecureMode = TSecTransfer(cbSecure->currentIndex() >= 0 ? cbSecure->currentIndex() : FUnlistedMode);
    bool error = false;
    const int64_t port = edPort->ReadText(edPort->text(), error);
    // If the text cannot be read, the field's Value() is used; otherwise the number is clamped, so
    // 70000 becomes 65535.
    data.Port = error ? edPort->Value() : int32_t(std::clamp<int64_t>(port, 0, 65535));
    data.Delivery = cbDelivery->currentIndex() == 1 ? mdMailProgram : mdSmtp;
    data.MailProgram = FMailProgram;
    data.WriteLog = cbMailLog->isChecked();
    data.Enabled = cbMail->isChecked();
    return data;
}

void TMailDialog::FillAddressBoxes()
{
    // SetItems clears the edit text, so what is typed is saved first and put back.
    const QString sender = cbSender->currentText();
    const QString reply = cbReply->currentText();
    SetItems(cbSender, FHistory.Addresses, sender);
    SetItems(cbReply, FHistory.Addresses, reply);
}

bool TMailDialog::CanClose()
{
    try {
        // Throws EUserRangeError for a port outside the range set in the constructor.
        edPort->CheckRange();
    } catch (const EUserRangeError &error) {
        ErrorMsgDlg(error.Message());
        edPort->setFocus();
        return false;
    }
    const TMailData data = Current();
    // A server is needed only for SMTP delivery.
    if (data.SMTP.isEmpty() && data.Delivery == mdSmtp) {
        ErrorMsgDlg(Tr("Please specify an SMTP server!"));
        cbServer->setFocus();
        return false;
    }
    if (lbRecipients->count() == 0) {
        ErrorMsgDlg(Tr("Please specify at least one recipient!"));
        // With no recipients, the add dialog opens at once. If the user adds one, every check runs
        // again from the start; otherwise the result is false.
        btnAddClick();
        return lbRecipients->count() > 0 && CanClose();
    }
    // The report could never be sent without an address to send it from.
    if (!IsValidMailAddress(ReportSender(data).Address)) {
        ErrorMsgDlg(data.Sender.isEmpty() || data.Sender.contains(u'@')
                        ? Tr("Please specify a valid sender address!")
                        : Tr("A sender name without \"@\" needs a valid reply address!"));
        (data.Sender.contains(u'@') || data.Sender.isEmpty() ? cbSender : cbReply)->setFocus();
        return false;
    }
    return true;
}

void TMailDialog::ShowPassword()
{
    // The password is shown in plain text only when the checkbox is both visible and checked.
    if (cbShowPwd->isVisible() && cbShowPwd->isChecked())
        edSmtpPwd->setText(QString::fromLocal8Bit(MailPwd));
    else
        edSmtpPwd->setText(QString(int(MailPwd.size()), Bullet));
}

void TMailDialog::bbPasswordClick()
{
    // Works on a copy, so cancelling leaves MailPwd as it was.
    QByteArray password = MailPwd;
    if (AskNewPasswordAnsi(BottomLeftPos(bbPassword), windowTitle(), password)) {
        MailPwd = password;
        ShowPassword();
    }
}

void TMailDialog::UpdateDeliveryControls()
{
    // Any index other than 1, including -1, counts as SMTP.
    const bool smtp = cbDelivery->currentIndex() != 1;
    for (QWidget *control : std::initializer_list<QWidget *>{cbServer, edPort, cbSecure, cbUser, edSmtpPwd,
                                                             bbPassword, cbShowPwd})
        control->setEnabled(smtp);
}

void TMailDialog::cbSecureActivated(int AIndex)
{
    // Picking the current mode again keeps a custom port. Any other mode overwrites the port with
    // 465 or 25.
    if (AIndex == fSecureMode)
        return;
    edPort->SetValue(AIndex == stImplicit ? ImplicitTlsPort : SmtpPort);
    fSecureMode = AIndex;
    // Once the user picks a mode, the unlisted one is dropped.
    FUnlistedMode = -1;
}

void TMailDialog::btnAddClick()
{
    QString address;
    // The dialog puts a typed address among the suggestions, for the next time.
    if (!InputTextEx(QCursor::pos(), Tr("New mail recipient"), Tr("Address:"), false, QString(),
                     &FHistory.Addresses, false, address))
        return;
    address = address.trimmed();
    // MatchFixedString without MatchCaseSensitive ignores case, so an address already listed in
    // other letter case is silently dropped.
    if (address.isEmpty() || !lbRecipients->findItems(address, Qt::MatchFixedString).isEmpty())
        return;
    lbRecipients->addItem(address);
    lbRecipients->setCurrentRow(lbRecipients->count() - 1);
}

void TMailDialog::btnEditClick()
{
    QListWidgetItem *item = lbRecipients->currentItem();
    if (!item)
        return;
    QString address = item->text();
    // A blank result leaves the entry unchanged.
    if (InputTextEx(QCursor::pos(), Tr("Edit mail recipient"), Tr("Address:"), false, QString(),
                    &FHistory.Addresses, false, address) &&
        !address.trimmed().isEmpty())
        item->setText(address.trimmed());
}

void TMailDialog::btnRemoveClick()
{
    const int row = lbRecipients->currentRow();
    if (row < 0)
        return;
    if (!ConfirmMsgDlg(
            SafeFormat(Tr("Remove recipient:\r\n%s\r\nfrom list?"), lbRecipients->item(row)->text())))
        return;
    // takeItem only removes the item from the list; deleting it frees it.
    delete lbRecipients->takeItem(row);
    if (lbRecipients->count() > 0)
        lbRecipients->setCurrentRow(qMin(row, lbRecipients->count() - 1));
}

void TMailDialog::btnTestClick()
{
    // The same checks as OK, including the prompt for a missing recipient.
    if (!CanClose())
        return;
    // Send runs synchronously, so the busy cursor and the disabled button last until it returns.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    btnTest->setEnabled(false);
    const TTestMailResult result = SendTestMail(Current());
    btnTest->setEnabled(true);
    QApplication::restoreOverrideCursor();
    if (result.Ok) {
        InfoMsgDlg(Tr("The test mail was sent."));
        return;
    }
    ErrorMsgDlg(SafeFormat(Tr("The test mail could not be sent:\r\n%s"), result.Error));
    // Copied because EditMemoText takes the text by reference; it is shown for reading only.
    QString protocol = result.Protocol;
    EditMemoText(CenterPos, Tr("Send test mail"), Tr("Protocol of the connection:"), protocol);
}

TTestMailResult SendTestMail(const TMailData &AMailData)
{
    TTestMailResult result;
    // The temporary folder and the log in it are removed when the function returns.
    QTemporaryDir dir;
    TSmtpMailer mailer(nullptr, ProgramEnv().ProgramDir, QString::fromLatin1(SmtpRootFileName),
                       QString::fromLatin1(SmtpCertFileName), QString::fromLatin1(SmtpKeyFileName),
                       QByteArray(ReportKeyPassPhrase));
    mailer.SetContentType(ctUtf8);
    SetMailTransport(mailer, AMailData);
    mailer.SetRecipients(AMailData.Recipients);
    const TMailAddress sender = ReportSender(AMailData);
    mailer.SetFrom(sender);
    mailer.AddExtraHeader(QStringLiteral("User-Agent"), ProgramEnv().ProgVersName);
    mailer.AddExtraHeader(QStringLiteral("Reply-To"), AMailData.ReplyTo);
    mailer.SetSubject((AMailData.Subject.isEmpty() ? DefaultMailSubject() : AMailData.Subject) +
                      QStringLiteral(" - ") + Tr("Test"));
    mailer.AddToBody(Tr("This is a test message sent with the mail settings of AkStarter."));
    // Without a usable temporary folder no log is written, and Protocol stays empty.
    const QString logName = dir.isValid() ? dir.filePath(QStringLiteral("protocol.log")) : QString();
    mailer.SetLogname(logName);
    mailer.SetWriteLogFile(!logName.isEmpty());
    result.Ok = mailer.Send();
    QStringList errors;
    for (const TSendError &error : mailer.ErrorList())
        errors << error.ErrMsg;
    // Errors are collected whatever Send returned.
    result.Error = errors.join(QStringLiteral("\r\n"));
    QFile log(logName);
    // The log is read after Send and before the folder is removed.
    if (!logName.isEmpty() && log.open(QIODevice::ReadOnly))
        result.Protocol = QString::fromUtf8(log.readAll());
    return result;
}
