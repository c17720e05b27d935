// Loading and saving a large starter configuration with our INI document, against
// QSettings reading and writing the same data as a UTF-8 INI file. Goals: loading and
// reading every value takes at most 0.2 times QSettings, saving at most 0.5 times
// QSettings' sync() of the same data.

#include "BenchGoal.h"
#include "config/UnicodeIniFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int GroupCount = 1000;
constexpr int TasksPerGroup = 50;
// MedianMs takes the middle of these 7 sorted times, index 3.
constexpr int Rounds = 7;

// One key and value of a group section, written the same way to both files.
struct TEntry
{
    QString Key;
    QString Value;
};
struct TGroup
{
    QString Name;
    std::vector<TEntry> Entries;
};

// Group sections as the starter writes them: account, run options and the task paths.
std::vector<TGroup> BuildConfiguration()
{
    std::vector<TGroup> groups;
    for (int g = 0; g < GroupCount; ++g) {
        // Zero-padded to four digits, as in "Group 0007", so that names sort in the order they
        // were built.
        TGroup group{QStringLiteral("Group %1").arg(g, 4, 10, QLatin1Char('0')), {}};
        group.Entries.push_back({QStringLiteral("User"), QStringLiteral("backup%1").arg(g % 7)});
        // Hex of g * 7919, left-padded with 'a' to 32 characters: g = 0 gives 31 'a' followed by
        // "0".
        group.Entries.push_back(
            {QStringLiteral("Password"), QStringLiteral("%1").arg(g * 7919, 32, 16, QLatin1Char('a'))});
        group.Entries.push_back({QStringLiteral("Options"), QString::number(g % 64)});
        group.Entries.push_back({QStringLiteral("Mode"), QString::number(g % 3)});
        // Keys Task00 to Task49, so each group has 4 + 50 = 54 entries.
        for (int t = 0; t < TasksPerGroup; ++t)
            group.Entries.push_back({QStringLiteral("Task%1").arg(t, 2, 10, QLatin1Char('0')),
                                     QStringLiteral("1|/home/user%1/Documents/Backup tasks/Daily task %2.buj")
                                         .arg(g % 13)
                                         .arg(t)});
        groups.push_back(std::move(group));
    }
    return groups;
}

// Median of several rounds, in milliseconds; `prepare` runs untimed before each round.
double MedianMs(const std::function<void(int)> &prepare, const std::function<void(int)> &run)
{
    // prepare runs before the timer starts, so copying or loading files stays out of the figure.
    std::vector<double> times;
    for (int round = 0; round < Rounds; ++round) {
        prepare(round);
        QElapsedTimer timer;
        timer.start();
        run(round);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const std::vector<TGroup> groups = BuildConfiguration();
    // 1,000 groups x 54 entries = 54,000. Every built value is non-empty, so the non-empty count
    // taken in each load must equal this.
    const qsizetype expectedValues = qsizetype(groups.size()) * qsizetype(groups.front().Entries.size());

    const QString ourFile = dir.filePath("akstarter.ini");
    {
        auto ini = TUnicodeIniFile::CreateForWrite(ourFile, true);
        for (const TGroup &group : groups)
            for (const TEntry &entry : group.Entries)
                ini->WriteString(group.Name, entry.Key, entry.Value);
        // The save rounds time only Close, so Close is where this document reaches the file.
        ini->Close();
    }
    const QString qtFile = dir.filePath("qsettings.ini");
    {
        QSettings settings(qtFile, QSettings::IniFormat);
        for (const TGroup &group : groups) {
            settings.beginGroup(group.Name);
            for (const TEntry &entry : group.Entries)
                settings.setValue(entry.Key, entry.Value);
            settings.endGroup();
        }
        // Writing is checked through status() after sync(), because setValue itself reports no
        // error.
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            std::fprintf(stderr, "QSettings could not write its file\n");
            return 1;
        }
    }

    // Each round reads a fresh copy, so that neither side profits from a cache of the
    // parsed file (QSettings keeps one per file name).
    auto copyOf = [&](const QString &source, const QString &stem, int round) {
        const QString name = dir.filePath(stem + QString::number(round) + ".ini");
        // QFile::copy does not overwrite an existing file, so a leftover copy is removed first.
        QFile::remove(name);
        QFile::copy(source, name);
        return name;
    };

    qsizetype ourValues = 0;
    const double ourLoad = MedianMs(
        [&](int round) { copyOf(ourFile, "ours", round); },
        [&](int round) {
            // Reset each round, so the check after timing sees the count of the last round only.
            ourValues = 0;
            auto ini = TUnicodeIniFile::CreateForRead(dir.filePath("ours" + QString::number(round) + ".ini"));
            for (const QString &section : ini->ReadSections()) {
                // A section named Unicode is not one of the groups written above, so it stays out
                // of the count.
                if (section == QLatin1String("Unicode"))
                    continue;
                for (const QString &key : ini->ReadSection(section))
                    ourValues += ini->ReadString(section, key, QString()).isEmpty() ? 0 : 1;
            }
        });

    qsizetype qtValues = 0;
    const double qtLoad = MedianMs(
        [&](int round) { copyOf(qtFile, "qt", round); },
        [&](int round) {
            qtValues = 0;
            // A new object on a new file name each round, so QSettings cannot reuse the parse of
            // an earlier round.
            QSettings settings(dir.filePath("qt" + QString::number(round) + ".ini"), QSettings::IniFormat);
            for (const QString &group : settings.childGroups()) {
                settings.beginGroup(group);
                for (const QString &key : settings.childKeys())
                    qtValues += settings.value(key).toString().isEmpty() ? 0 : 1;
                settings.endGroup();
            }
        });

    // Saving: the starter's save path, load for writing, then write the whole file.
    std::vector<std::unique_ptr<TUnicodeIniFile>> loaded(Rounds);
    // Loading happens untimed in prepare, and the object is kept in loaded until run calls Close
    // on it.
    const double ourSave = MedianMs(
        [&](int round) {
            loaded[size_t(round)] = TUnicodeIniFile::CreateForWrite(copyOf(ourFile, "save", round), false);
        },
        [&](int round) { loaded[size_t(round)]->Close(); });
    // QSettings writes only a changed document: one changed value makes it write it all.
    std::vector<std::unique_ptr<QSettings>> qtLoaded(Rounds);
    const double qtSave = MedianMs(
        [&](int round) {
            auto &settings = qtLoaded[size_t(round)];
            settings = std::make_unique<QSettings>(copyOf(qtFile, "qtsave", round), QSettings::IniFormat);
            // Group 0000 holds Mode 0 (0 % 3), so setting "1" is a real change and sync() has to
            // write the file.
            settings->setValue(QStringLiteral("Group 0000/Mode"), QStringLiteral("1"));
        },
        [&](int round) { qtLoaded[size_t(round)]->sync(); });
    // Status is read once all rounds are done, from the objects kept in qtLoaded.
    for (const auto &settings : qtLoaded)
        if (settings->status() != QSettings::NoError) {
            std::fprintf(stderr, "QSettings could not save its file\n");
            return 1;
        }

    // Checked after timing, so a wrong count still fails the run instead of printing figures for
    // an incomplete read.
    if (ourValues != expectedValues || qtValues != expectedValues) {
        std::fprintf(stderr, "value count mismatch: ours %lld, QSettings %lld, expected %lld\n",
                     (long long)ourValues, (long long)qtValues, (long long)expectedValues);
        return 1;
    }
    // The sizes are of the first two files written, not of the per-round copies.
    std::printf("configuration: %d groups x %d entries, %lld bytes UTF-16LE, %lld bytes UTF-8 (QSettings)\n",
                GroupCount, int(groups.front().Entries.size()), (long long)QFile(ourFile).size(),
                (long long)QFile(qtFile).size());
    // Goal met when the ratio is at most 0.2: for example 4 ms against 25 ms gives 0.16.
    std::printf("load + read every value  TUnicodeIniFile %8.2f ms   QSettings %8.2f ms   ratio %.2f (goal "
                "<= 0.2, %s)\n",
                ourLoad, qtLoad, ourLoad / qtLoad,
                BenchGoal::Verdict("INI load <= 0.2x QSettings", ourLoad / qtLoad <= 0.2));
    std::printf(
        "save (write, fsync, rename)  TUnicodeIniFile %8.2f ms   QSettings sync() %8.2f ms   ratio %.2f "
        "(goal <= 0.5, %s)\n",
        ourSave, qtSave, ourSave / qtSave,
        BenchGoal::Verdict("INI save <= 0.5x QSettings sync()", ourSave / qtSave <= 0.5));
    return 0;
}
