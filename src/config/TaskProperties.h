#pragma once

#include <QString>

#include <vector>

// One task file of a group.
struct TTaskEntry
{
    QString FileName;
    bool Enabled = true;
    // The pidfd of the entry's backup-program process while a parallel run is in
    // progress; -1 at all other times.
    int ProcessHandle = -1;
};

// A group's password. Loaded from the settings it stays in its stored (encrypted) form,
// and is decrypted only when a start needs it: a file of many groups costs no key
// derivations to load, and no password sits in memory in clear until it is used. A
// password set in clear is encrypted when it is saved. Converts to and from QString, so
// that it reads like the text it stands for.
class TGroupPassword
{
public:
    TGroupPassword() = default;
    TGroupPassword(const QString &APlain) : FPlain(APlain) {}
    TGroupPassword(const char *APlain) : FPlain(QString::fromUtf8(APlain)) {}
    TGroupPassword(const TGroupPassword &) = default;
    TGroupPassword &operator=(const TGroupPassword &) = default;
    ~TGroupPassword();

    // The password as the settings file stores it.
    static TGroupPassword FromStored(const QString &AStored);

    // The password in clear (decrypted now when it was loaded).
    QString Plain() const;
    // The stored form (encrypted now when it was set in clear); empty for no password.
    QString Stored() const;
    bool isEmpty() const { return FPlain.isEmpty() && FStored.isEmpty(); }
    void clear() { *this = TGroupPassword(); }
    operator QString() const { return Plain(); }
    bool operator==(const TGroupPassword &AOther) const { return Plain() == AOther.Plain(); }

private:
    QString FPlain;
    QString FStored; // set only for a password that came from a settings file
};

// One backup group: its name, the account its backups run under, the run options and
// the ordered task files.
class TTaskProperties
{
public:
    // A new group with the values of Reset.
    explicit TTaskProperties(const QString &ADesc);

    // Every field except Desc back to its initial value; the task list is emptied.
    void Reset();
    void ClearTasks();
    // Appends an entry and returns its index.
    int AddTask(const QString &AFilename, bool AEnabled);
    // False for an index outside the list.
    bool IsChecked(int AIndex) const;
    // Does nothing for an index outside the list.
    void RemoveTask(int AIndex);
    int TaskCount() const { return int(Tasks.size()); }

    QString Desc;
    QString User;
    TGroupPassword Pwd;
    QString AltLogDir;
    bool PwdPrompt = true;
    // Root starts the account without a password (account check and session only).
    bool NoPassword = false;
    bool NoSplash = false;
    bool PlaySound = false;
    bool ParProc = false;
    bool RunAs = false;
    int Delay = 5;
    int StartDelay = 0;
    int Status = 1;
    std::vector<TTaskEntry> Tasks;
};
