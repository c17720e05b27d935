#pragma once

#include <QString>

// The freedesktop trash: a file or folder moved into it can be restored by any desktop's
// file manager.

struct TTrashResult
{
    bool Ok = false;
    QString Error; // why no trash could take the item (translated)
};

// Moves APath into the trash of its own file system: the home trash ($XDG_DATA_HOME/Trash)
// when the item lies on the home's file system, else the trash at the top of the item's
// file system ($topdir/.Trash/$uid when the administrator provided a sticky .Trash, else
// $topdir/.Trash-$uid). Nothing is ever copied to another place: when neither can be
// used, the item stays where it is and Error says why.
TTrashResult MoveToTrash(const QString &APath);
