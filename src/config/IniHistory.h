#pragma once

#include <QString>
#include <QStringList>

class TIniDocument;

// History lists (recent servers, addresses, folders) kept in INI files, shared with the
// backup program: numbered keys in a section of their own. The list operations themselves
// (AddToHistory, MaxHistoryCount) are in util/FileUtils.h.

// When the section has lines: clears list and fills it with the non-empty values of the
// keys stem + "0" ... stem + (maxCount - 1) ("History" for an empty stem); with convert
// every "#" becomes a double quote. Returns false and leaves list unchanged when the
// section is missing.
bool ReadHistory(const TIniDocument &ini, const QString &section, const QString &stem, bool convert,
                 int maxCount, QStringList &list);
// The same on a file opened as a plain document. A file that cannot be read leaves the
// list unchanged as well (reported with qWarning): a history only offers suggestions.
bool ReadHistory(const QString &fileName, const QString &section, const QString &stem, bool convert,
                 int maxCount, QStringList &list);
// Writes the first MaxHistoryCount entries under stem + index from 0 ("History" for an
// empty stem), erasing the section first when erase is set; with convert every double
// quote becomes "#".
void WriteHistory(TIniDocument &ini, const QString &section, const QString &stem, bool convert,
                  const QStringList &list, bool erase);
// The same on a file opened as a plain document, saved at once in its own encoding.
// Throws EExtFileStreamError when the existing file cannot be read (it is then left as
// it is) and EIniWriteError when it cannot be saved.
void WriteHistory(const QString &fileName, const QString &section, const QString &stem, bool convert,
                  const QStringList &list, bool erase);
