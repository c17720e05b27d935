/*
 * Replaces folder and name placeholders in a text in two passes over the whole text. The first
 * pass handles the program's own names and removes "%user%" and "%computer%". The second pass
 * handles names spelled like environment variables, all mapped to the same folder getters. Because
 * the second pass runs over the first pass's output, a folder value that contains one of its names
 * is expanded again.
 */
#include "config/FolderPlaceholders.h"

#include "config/ProgramEnv.h"
#include "util/StrUtils.h"
#include "util/SystemInfo.h"

#include <QDir>

namespace {

QString Empty()
{
    return QString();
}

} // namespace

QString ExpandFolderPlaceholders(const QString &text)
{
    // The one-argument form takes the program folder from the running program's environment.
    return ExpandFolderPlaceholders(text, ProgramEnv().ProgramDir);
}

QString ExpandFolderPlaceholders(const QString &text, const QString &programDir)
{
    if (text.isEmpty())
        return text;
    // Folders stand without their trailing "/" (the root stays "/").
    const QString program = programDir.isEmpty() ? QString() : QDir::cleanPath(programDir);
    // The program-files variants (64-bit, 32-bit, common files) are all the installation
    // prefix here.
    const QString result = ReplacePlaceholders(text, {
                                                         {"%perspath%", GetDocumentsFolder},
                                                         {"%apppath%", GetAppDataFolder},
                                                         {"%profile%", GetUserProfileFolder},
                                                         {"%desktop%", GetDesktopFolder},
                                                         {"%favorites%", GetFavoritesFolder},
                                                         {"%progfiles%", GetProgramFilesFolder},
                                                         {"%progpath%", [&] { return program; }},
                                                         {"%username%", GetUserLogonName},
                                                         {"%computername%", GetComputerNameText},
                                                         {"%user%", Empty},
                                                         {"%computer%", Empty},
                                                     });
    // Every program-files variant maps to GetProgramFilesFolder, and "%programdata%" gives the
    // same folder as "%allusersprofile%".
    return ReplacePlaceholders(result, {
                                           {"%appdata%", GetAppDataFolder},
                                           {"%localappdata%", GetLocalAppDataFolder},
                                           {"%allusersprofile%", GetAllUsersFolder},
                                           {"%public%", GetPublicFolder},
                                           {"%programfiles%", GetProgramFilesFolder},
                                           {"%commonprogramfiles%", GetProgramFilesFolder},
                                           {"%programfiles(x86)%", GetProgramFilesFolder},
                                           {"%commonprogramfiles(x86)%", GetProgramFilesFolder},
                                           {"%programdata%", GetAllUsersFolder},
                                           {"%userprofile%", GetUserProfileFolder},
                                       });
}
