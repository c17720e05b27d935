// Loading a configuration of 1,000 groups with 50 task files each, every group with a
// stored password, against the same configuration without passwords, in the same run:
// passwords are decrypted only when a start needs one, so the load should cost about the
// same (goal: at most 1.2 times). For scale, the time of 1,000 PBKDF2-HMAC-SHA1
// derivations called directly on libcrypto (what decrypting every password at load would
// cost) and of the save are printed too.
// Usage: bench_config_load [rounds]

#include "BenchGoal.h"
#include "config/StarterConfig.h"
#include "crypto/PasswordCrypt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int kGroups = 1000;
constexpr int kTasksPerGroup = 50;

double BestMs(const std::function<bool()> &work, int rounds)
{
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "round %d failed\n", round);
            std::exit(1);
        }
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = round == 0 ? elapsed.count() : std::min(best, elapsed.count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    // The loader drops task files that do not exist, so the entries name real files.
    QStringList taskFiles;
    for (int j = 0; j < kTasksPerGroup; ++j) {
        const QString name = dir.filePath(QStringLiteral("Backup task %1.buj").arg(j));
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        taskFiles << name;
    }

    TStarterConfig config;
    for (int i = 0; i < kGroups; ++i) {
        TTaskProperties &group = *config.Groups[size_t(config.AddGroup(QStringLiteral("Group %1").arg(i)))];
        group.User = QStringLiteral("backup%1").arg(i);
        group.Pwd = QStringLiteral("secret password %1").arg(i);
        group.PwdPrompt = false;
        for (int j = 0; j < kTasksPerGroup; ++j)
            group.AddTask(taskFiles[j], j % 7 != 0);
    }
    const QString iniName = dir.filePath(QStringLiteral("akstarter.ini"));
    const QString plainName = dir.filePath(QStringLiteral("no-passwords.ini"));

    const double saveMs = BestMs(
        [&] { return config.Save(iniName, QStringLiteral("Arkivo Starter"), QStringLiteral("1.0.0.0")).Ok; },
        rounds);
    TStarterConfig withoutPasswords;
    if (!withoutPasswords.Load(iniName, QString()).Ok)
        return 1;
    for (const auto &group : withoutPasswords.Groups)
        group->Pwd.clear();
    if (!withoutPasswords.Save(plainName, QStringLiteral("Arkivo Starter"), QStringLiteral("1.0.0.0")).Ok)
        return 1;

    const auto load = [](const QString &AName) {
        TStarterConfig loaded;
        return loaded.Load(AName, QString()).Ok && loaded.GroupCount() == kGroups;
    };
    const double plainMs = BestMs([&] { return load(plainName); }, rounds);
    const double loadMs = BestMs([&] { return load(iniName); }, rounds);
    // The passwords are all there: decrypting one when a start needs it gives it back.
    TStarterConfig check;
    if (!check.Load(iniName, QString()).Ok ||
        check.Groups.back()->Pwd.Plain() != config.Groups.back()->Pwd.Plain())
        return 1;

    const QByteArray passPhrase = ProgramPassPhrase();
    unsigned char salt[8];
    unsigned char key[2 * 16 + 2];
    RAND_bytes(salt, sizeof salt);
    const double floorMs = BestMs(
        [&] {
            for (int i = 0; i < kGroups; ++i)
                if (PKCS5_PBKDF2_HMAC(passPhrase.constData(), int(passPhrase.size()), salt, sizeof salt, 1000,
                                      EVP_sha1(), sizeof key, key) != 1)
                    return false;
            return true;
        },
        rounds);

    std::printf("configuration of %d groups x %d tasks, best of %d rounds:\n", kGroups, kTasksPerGroup,
                rounds);
    std::printf("  load without passwords (baseline)  %8.1f ms\n", plainMs);
    std::printf("  load with stored passwords         %8.1f ms   %.2fx baseline (goal <= 1.2x, %s)\n", loadMs,
                loadMs / plainMs,
                BenchGoal::Verdict("config load with passwords <= 1.2x", loadMs / plainMs <= 1.2));
    std::printf("  %d PBKDF2 derivations            %8.1f ms   (what decrypting all at load would add)\n",
                kGroups, floorMs);
    std::printf("  save with passwords                %8.1f ms\n", saveMs);
    return 0;
}
