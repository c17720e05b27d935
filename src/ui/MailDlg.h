#pragma once

#include "config/MailData.h"
#include "mail/MailHistory.h"
#include "ui/DlgHelpers.h"

#include <QByteArray>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class TRangeEdit;

// The mail settings of the error report: server, login, addresses, security and subject,
// with the suggestions the backup program keeps in its INI file.
class TMailDialog : public TPlacedDialog
{
    Q_OBJECT
public:
    explicit TMailDialog(QWidget *AParent = nullptr);
    // Writes the suggestions back to the file they were read from.
    ~TMailDialog() override;

    static TMailData DefaultValues() { return TMailData::DefaultValues(); }
    // The first call with a file name reads the suggestions from it; later calls do nothing.
    void LoadFromIni(const QString &AIniName);
    // Edits AMailDat; true on OK. APrompt is the caption of the enabling check box (hidden
    // when empty); AShowPwd offers showing the password in clear text.
    bool Execute(const QString &APrompt, bool AShowPwd, TMailData &AMailDat);
    // The settings as they stand in the dialog.
    TMailData Current() const;

    const TMailHistory &History() const { return FHistory; }

private:
    bool CanClose();
    void ShowPassword();
    void bbPasswordClick();
    void cbSecureActivated(int AIndex);
    // The server's controls apply only to delivery by SMTP.
    void UpdateDeliveryControls();
    void btnAddClick();
    void btnEditClick();
    void btnRemoveClick();
    void btnTestClick();
    void FillAddressBoxes();

    TMailHistory FHistory;
    QByteArray MailPwd;
    int fSecureMode = stNone;
    int FUnlistedMode = -1; // a stored mode outside the list, kept as it was
    QString FMailProgram;   // not edited here, kept as it was
    bool FWriteLog = false;

    QComboBox *cbServer;
    TRangeEdit *edPort;
    QComboBox *cbSecure;
    QComboBox *cbDelivery;
    QComboBox *cbUser;
    QLineEdit *edSmtpPwd;
    QToolButton *bbPassword;
    QCheckBox *cbShowPwd;
    QComboBox *cbSender;
    QComboBox *cbReply;
    QListWidget *lbRecipients;
    QPushButton *btnAdd;
    QPushButton *btnEdit;
    QPushButton *btnRemove;
    QLineEdit *edSubject;
    QCheckBox *cbMailLog;
    QCheckBox *cbMail;
    QPushButton *btnTest;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;
};

// The result of a test mail: empty Error on success, else the reason and the protocol.
struct TTestMailResult
{
    bool Ok = false;
    QString Error;
    QString Protocol;
};
// Sends a short test message with the settings as given, writing the protocol log into a
// temporary file that is read back and removed.
TTestMailResult SendTestMail(const TMailData &AMailData);
