/*
 * Loads and saves the mail history lists (SMTP servers, user names and addresses) in a settings
 * file. One table maps each list of TMailHistory to its section, key stem and read limit, so
 * loading and saving walk the same entries. Only the first load with a non-empty name sets
 * FIniName; until then, saving does nothing and reports success.
 */
#include "mail/MailHistory.h"

#include "config/IniHistory.h"
#include "config/UnicodeIniFile.h"
#include "util/Errors.h"
#include "util/FileUtils.h"

#include <QDebug>

namespace {

struct THistorySection
{
    // A pointer to the member list, so one loop can serve all three lists through this->*List.
    QStringList TMailHistory::*List;
    const char *Section;
    const char *Stem;
    // Server and user names offer only the most recent ones; every address is kept.
    int ReadCount;
};

constexpr THistorySection HistorySections[] = {
    {&TMailHistory::Servers, "SmtpServer", "History", 15},
    {&TMailHistory::Users, "MailUser", "History", 15},
    {&TMailHistory::Addresses, "MailTo", "Address", MaxHistoryCount},
};

} // namespace

void TMailHistory::LoadFromIni(const QString &AIniName)
{
    // A second load, or one with an empty name, is ignored, so the file stays fixed for the
    // object's lifetime.
    if (!FIniName.isEmpty() || AIniName.isEmpty())
        return;
    FIniName = AIniName;
    try {
        const TIniDocument ini(FIniName);
        for (const THistorySection &history : HistorySections)
            ReadHistory(ini, QString::fromLatin1(history.Section), QString::fromLatin1(history.Stem), false,
                        history.ReadCount, this->*history.List);
    } catch (const EExtFileStreamError &error) {
        // A file error is only logged; lists read before the error keep their entries.
        qWarning().noquote() << error.Message();
    }
}

bool TMailHistory::SaveToIni() const
{
    if (FIniName.isEmpty())
        return true;
    try {
        TIniDocument ini(FIniName);
        for (const THistorySection &history : HistorySections)
            WriteHistory(ini, QString::fromLatin1(history.Section), QString::fromLatin1(history.Stem), false,
                         this->*history.List, true);
        ini.UpdateFile();
        return true;
    } catch (const EAkError &error) {
        qWarning().noquote() << error.Message();
        return false;
    }
}
