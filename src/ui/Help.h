#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The program's help: HTML pages, one per topic ("ak-starter.html", "ak-sched.html"),
// shown in the desktop's browser. A topic may carry an anchor ("ak-sched.html#tasks").

// The folders searched for the pages, in order: the installed ones beside the program
// (<program folder>/../share/akstarter/help/) and, when the program runs from its build
// tree, the source's docs/help/. Each is tried with the language's subfolder first.
QStringList HelpFolders();
// Searches AFolders instead (for tests); an empty list returns to HelpFolders().
void SetHelpFolders(const QStringList &AFolders);

// The page of a topic, anchor left off; empty when no folder holds it.
QString FindHelpPage(const QString &ATopic);

// Opens the topic's page with the desktop's browser (QDesktopServices, else xdg-open).
// Without the page or anything to open it with, the error message "Help is not available
// on this system!" is shown and the result is false.
bool ShowHelp(const QString &ATopic);

// Makes F1 anywhere in AForm open the topic that ATopic names at that moment, so that
// each page of a form can lead to its own part of the help.
void AddHelpKey(QWidget *AForm, std::function<QString()> ATopic);
