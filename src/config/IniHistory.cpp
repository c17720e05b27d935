/*
 * Reads and writes numbered history keys of an INI section. The file-level overloads open a
 * TIniDocument and delegate to the document-level ones. Reading logs and swallows file errors;
 * writing lets them through and saves the file with UpdateFile only after every key is written.
 */
#include "config/IniHistory.h"

#include "config/UnicodeIniFile.h"
#include "util/Errors.h"
#include "util/FileUtils.h"

#include <QtDebug>

namespace {

const QString kDefaultStem = QStringLiteral("History");

} // namespace

bool ReadHistory(const TIniDocument &ini, const QString &section, const QString &stem, bool convert,
                 int maxCount, QStringList &list)
{
    if (!ini.SectionExists(section))
        return false;
    const QString keyStem = stem.isEmpty() ? kDefaultStem : stem;
    list.clear();
    // Empty values are skipped without stopping, so keys History0 and History2 give a two-entry
    // list. A maxCount of zero or less gives an empty list but still returns true.
    for (int i = 0; i < maxCount; ++i) {
        QString value = ini.ReadString(section, keyStem + QString::number(i), QString());
        if (value.isEmpty())
            continue;
        // A literal "#" in a stored value also comes back as a double quote.
        if (convert)
            value.replace(u'#', u'"');
        list.append(value);
    }
    return true;
}

bool ReadHistory(const QString &fileName, const QString &section, const QString &stem, bool convert,
                 int maxCount, QStringList &list)
{
    try {
        const TIniDocument ini(fileName);
        return ReadHistory(ini, section, stem, convert, maxCount, list);
    } catch (const EExtFileStreamError &error) {
        qWarning().noquote() << error.Message();
        return false;
    }
}

void WriteHistory(TIniDocument &ini, const QString &section, const QString &stem, bool convert,
                  const QStringList &list, bool erase)
{
    // Without erase only keys 0 to count-1 are written. An older list of five entries overwritten
    // by three leaves keys 3 and 4 in place, and a later read returns them as well.
    if (erase)
        ini.EraseSection(section);
    const QString keyStem = stem.isEmpty() ? kDefaultStem : stem;
    const qsizetype count = qMin<qsizetype>(list.size(), MaxHistoryCount);
    for (qsizetype i = 0; i < count; ++i) {
        QString value = list.at(i);
        if (convert)
            value.replace(u'"', u'#');
        ini.WriteString(section, keyStem + QString::number(i), value);
    }
}

void WriteHistory(const QString &fileName, const QString &section, const QString &stem, bool convert,
                  const QStringList &list, bool erase)
{
    TIniDocument ini(fileName);
    WriteHistory(ini, section, stem, convert, list, erase);
    ini.UpdateFile();
}
