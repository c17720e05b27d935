/*
 * Forwards a help topic unchanged to the program's help display.
 */
#include "app/MainCommands.h"

#include "ui/Help.h"

void ShowHelpTopic(const QString &ATopic)
{
    ShowHelp(ATopic);
}
