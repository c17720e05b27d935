/*
 * Implements a group password that holds either clear text or its stored form and converts between
 * them only on demand through LoadPassword and StorePassword, plus a group's reset values and
 * bounds-checked editing of its task list.
 */
#include "config/TaskProperties.h"

#include "crypto/PasswordCrypt.h"

TGroupPassword::~TGroupPassword()
{
    // Only this copy's own buffer: a shared one is wiped by its last owner.
    if (!FPlain.isEmpty() && !FPlain.isDetached())
        return;
    FPlain.fill(u'\0');
}

TGroupPassword TGroupPassword::FromStored(const QString &AStored)
{
    TGroupPassword password;
    password.FStored = AStored;
    return password;
}

QString TGroupPassword::Plain() const
{
    // Nothing is cached: while a stored form is present, every call runs LoadPassword again and
    // FPlain stays unused.
    return FStored.isEmpty() ? FPlain : LoadPassword(FStored);
}

QString TGroupPassword::Stored() const
{
    // A clear password is encrypted anew on each call.
    return FStored.isEmpty() ? StorePassword(FPlain) : FStored;
}

TTaskProperties::TTaskProperties(const QString &ADesc) : Desc(ADesc)
{
    Reset();
}

void TTaskProperties::Reset()
{
    User.clear();
    Pwd.clear();
    AltLogDir.clear();
    PwdPrompt = true;
    NoPassword = false;
    NoSplash = false;
    PlaySound = false;
    ParProc = false;
    RunAs = false;
    Delay = 5;
    StartDelay = 0;
    Status = 1;
    ClearTasks();
}

void TTaskProperties::ClearTasks()
{
    Tasks.clear();
}

int TTaskProperties::AddTask(const QString &AFilename, bool AEnabled)
{
    // A new entry has no running process, so its handle starts at -1.
    Tasks.push_back(TTaskEntry{AFilename, AEnabled, -1});
    return int(Tasks.size()) - 1;
}

bool TTaskProperties::IsChecked(int AIndex) const
{
    return AIndex >= 0 && AIndex < TaskCount() && Tasks[size_t(AIndex)].Enabled;
}

void TTaskProperties::RemoveTask(int AIndex)
{
    if (AIndex >= 0 && AIndex < TaskCount())
        Tasks.erase(Tasks.begin() + AIndex);
}
