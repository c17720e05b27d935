#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QUrl;
class QWidget;

// The program's help: HTML pages, one per topic ("ak-starter.html", "ak-sched.html"),
// shown in a help window of the program's own, so that help works as root, without a
// browser and without a network. A topic may carry an anchor ("ak-sched.html#tasks").

// The folders searched for the pages, in order: the installed ones beside the program
// (<program folder>/../share/akstarter/help/) and, when the program runs from its build
// tree, the source's docs/help/. Each is tried with the language's subfolder first.
QStringList HelpFolders();
// Searches AFolders instead (for tests); an empty list returns to HelpFolders().
void SetHelpFolders(const QStringList &AFolders);

// The page of a topic, anchor left off; empty when no folder holds it.
QString FindHelpPage(const QString &ATopic);

// Opens the topic's page in the help window ("HelpWindow": the page in "tbHelp", with
// links, "Back", "Forward", "Contents" and "Open in browser"), one for the program, over
// the dialog that asked for it. Without the page the error message "Help is not
// available on this system!" is shown and the result is false.
bool ShowHelp(const QString &ATopic);

// Hands AUrl to a browser: the desktop's own (QDesktopServices, else xdg-open) for a
// normal account; as root only the browser of the desktop user behind pkexec or sudo,
// run as that user, never as root. False after a message saying why it could not.
bool OpenInBrowser(const QUrl &AUrl);

// Makes F1 anywhere in AForm open the topic that ATopic names at that moment, so that
// each page of a form can lead to its own part of the help.
void AddHelpKey(QWidget *AForm, std::function<QString()> ATopic);
