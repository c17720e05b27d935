/*
 * Reads and writes the error report's mail settings as section "Mail" of an INI document.
 * LoadFromIni fills each field from its key and decrypts the stored password with the program's
 * pass phrase. It then disables mail when the settings leave no way to send. SaveToIni erases the
 * section and writes every stored field back, encrypting the password the same way. A file without
 * sender or subject keys takes DefaultMailSender and DefaultMailSubject at load.
 */
#include "config/MailData.h"

#include "config/UnicodeIniFile.h"
#include "crypto/PasswordCrypt.h"
#include "util/SystemInfo.h"
#include "util/Translate.h"

#include <QSysInfo>

namespace {

const QString MailSection = QStringLiteral("Mail");

// The stored text of a password; a longer one is cut at a character boundary first.
QString EncryptMailPassword(const QByteArray &password)
{
    if (password.size() <= PasswordMaxLen)
        return EncryptPassword(ProgramPassPhrase(), password);
    return EncryptPassword(ProgramPassPhrase(), PasswordToBytes(PasswordFromBytes(password)));
}

} // namespace

QString DefaultMailSubject()
{
    return Tr("AkStarter error report");
}

QString DefaultMailSender()
{
    // For example, account "backup" on host "srv" gives "backup@srv".
    return GetUserLogonName() + u'@' + QSysInfo::machineHostName();
}

TMailData TMailData::DefaultValues()
{
    return TMailData();
}

void TMailData::LoadFromIni(const TIniDocument &AIni)
{
    SMTP = AIni.ReadString(MailSection, QStringLiteral("SMTP"), QString());
    Port = AIni.ReadInteger(MailSection, QStringLiteral("Port"), 25);
    Username = AIni.ReadString(MailSection, QStringLiteral("Username"), QString());
    Password = DecryptPassword(ProgramPassPhrase(),
                               AIni.ReadString(MailSection, QStringLiteral("Password"), QString()));
    Sender = AIni.ReadString(MailSection, QStringLiteral("Sender"), DefaultMailSender());
    ReplyTo = AIni.ReadString(MailSection, QStringLiteral("ReplyTo"), QString());
    Recipients = AIni.ReadString(MailSection, QStringLiteral("Recipients"), QString());
    Subject = AIni.ReadString(MailSection, QStringLiteral("Subject"), DefaultMailSubject());
    SecureMode = TSecTransfer(AIni.ReadInteger(MailSection, QStringLiteral("UseTLS"), stNone));
    // Any stored value other than mdMailProgram, including an unknown number, becomes mdSmtp;
    // SecureMode instead keeps what it read.
    Delivery = AIni.ReadInteger(MailSection, QStringLiteral("Delivery"), mdSmtp) == mdMailProgram
                   ? mdMailProgram
                   : mdSmtp;
    MailProgram =
        AIni.ReadString(MailSection, QStringLiteral("MailProgram"), QString::fromLatin1(DefaultMailProgram));
    Enabled = AIni.ReadBool(MailSection, QStringLiteral("Enabled"), false);
    // Checked after Enabled is read, so a stored true cannot switch on mail with nowhere to go.
    // With mdMailProgram, recipients and no server, mail stays enabled; empty Recipients always
    // turns it off.
    if ((SMTP.isEmpty() && Delivery == mdSmtp) || Recipients.isEmpty())
        Enabled = false;
}

void TMailData::SaveToIni(TIniDocument &AIni) const
{
    // Erasing first drops any key of the section that the lines below do not write.
    AIni.EraseSection(MailSection);
    AIni.WriteString(MailSection, QStringLiteral("SMTP"), SMTP);
    AIni.WriteInteger(MailSection, QStringLiteral("Port"), Port);
    AIni.WriteString(MailSection, QStringLiteral("Username"), Username);
    AIni.WriteString(MailSection, QStringLiteral("Password"), EncryptMailPassword(Password));
    AIni.WriteString(MailSection, QStringLiteral("Sender"), Sender);
    AIni.WriteString(MailSection, QStringLiteral("ReplyTo"), ReplyTo);
    AIni.WriteString(MailSection, QStringLiteral("Recipients"), Recipients);
    AIni.WriteString(MailSection, QStringLiteral("Subject"), Subject);
    AIni.WriteInteger(MailSection, QStringLiteral("UseTLS"), SecureMode);
    AIni.WriteInteger(MailSection, QStringLiteral("Delivery"), Delivery);
    AIni.WriteString(MailSection, QStringLiteral("MailProgram"), MailProgram);
    AIni.WriteBool(MailSection, QStringLiteral("Enabled"), Enabled);
}
