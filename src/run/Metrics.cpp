/*
 * Keeps a Prometheus text file of four gauge families per group up to date. WriteMetricsFile reads
 * the existing file, and UpdateMetricsText parses its sample lines back into a per-group table
 * with ParseSample. It then overwrites the rows of this run's groups and writes each family's HELP
 * and TYPE lines followed by its samples. Groups absent from this run keep their old values, and
 * the new text replaces the file atomically.
 */
#include "run/Metrics.h"

#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"
#include "util/TrustedPath.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <map>
#include <unistd.h>

namespace {

struct TFamily
{
    const char *Name;
    const char *Help;
};

// In the order the file lists them.
constexpr TFamily Families[] = {
    {"akstarter_last_run_timestamp_seconds", "When the last run of the group ended, in seconds since 1970."},
    {"akstarter_last_run_duration_seconds", "How long the last run of the group took, in seconds."},
    {"akstarter_last_run_errors", "The number of errors of the last run of the group."},
    {"akstarter_last_run_success", "1 when the last run of the group had no error, else 0."},
};
// Also serves as the "no family" marker in ParseSample.
constexpr size_t FamilyCount = std::size(Families);

// Per group (label value, unescaped) the sample values of the four families, as text.
using TSeries = std::map<QString, std::array<QByteArray, FamilyCount>>;

// Reads a sample line of ours, `name{group="value"} number`; false for anything else.
bool ParseSample(const QByteArray &ALine, size_t &AFamily, QString &AGroup, QByteArray &AValue)
{
    // The metric name ends at the first brace, so HELP and TYPE lines, blank lines and other lines
    // without a brace are not samples.
    const qsizetype brace = ALine.indexOf('{');
    if (brace < 0)
        return false;
    const QByteArray name = ALine.left(brace);
    AFamily = FamilyCount;
    for (size_t i = 0; i < FamilyCount; ++i)
        if (name == Families[i].Name)
            AFamily = i;
    const QByteArray start = "group=\"";
    if (AFamily == FamilyCount || ALine.mid(brace + 1, start.size()) != start)
        return false;
    QByteArray value;
    qsizetype i = brace + 1 + start.size();
    // Undoes EscapeLabelValue up to the first unescaped quote: a backslash before 'n' gives a line
    // feed, and any other escaped character stands for itself, so `a\"b` yields a"b.
    for (; i < ALine.size() && ALine[i] != '"'; ++i) {
        if (ALine[i] != '\\') {
            value += ALine[i];
            continue;
        }
        // A backslash at the very end of the line leaves nothing to unescape, so the line is
        // rejected.
        if (++i >= ALine.size())
            return false;
        value += ALine[i] == 'n' ? '\n' : ALine[i];
    }
    // i points at the closing quote, which must be followed by `} ` and a value starting at i + 3;
    // if no quote was found, i equals the size and the check fails.
    if (i + 2 >= ALine.size() || ALine[i + 1] != '}' || ALine[i + 2] != ' ')
        return false;
    AGroup = QString::fromUtf8(value);
    AValue = ALine.mid(i + 3).trimmed();
    // A value must be one token, so a line with a trailing timestamp, or with no value, is
    // dropped.
    return !AValue.isEmpty() && !AValue.contains(' ');
}

QByteArray Number(double AValue, int ADecimals)
{
    // Fixed-point, never exponent form: a duration of 1.5 with 3 decimals gives "1.500".
    return QByteArray::number(AValue, 'f', ADecimals);
}

} // namespace

// Example: a"b\c becomes a\"b\\c, and a line feed becomes the two characters \n.
QString EscapeLabelValue(const QString &AValue)
{
    QString text;
    for (const QChar c : AValue) {
        if (c == u'\\' || c == u'"')
            text += u'\\';
        if (c == u'\n')
            text += QStringLiteral("\\n");
        else
            text += c;
    }
    return text;
}

QByteArray UpdateMetricsText(const QByteArray &AOld, const std::vector<TGroupOutcome> &ARun)
{
    TSeries series;
    for (const QByteArray &line : AOld.split('\n')) {
        size_t family = 0;
        QString group;
        QByteArray value;
        // A later duplicate of the same group and family overwrites the earlier one.
        if (ParseSample(line, family, group, value))
            series[group][family] = value;
    }
    // All four values of a group in this run are replaced together, so old and new values never
    // mix in one group.
    for (const TGroupOutcome &outcome : ARun)
        series[outcome.Group] = {QByteArray::number(outcome.End.toSecsSinceEpoch()),
                                 Number(outcome.Duration, 3), QByteArray::number(outcome.Errors),
                                 outcome.Success ? "1" : "0"};
    QByteArray text;
    for (size_t i = 0; i < FamilyCount; ++i) {
        text += QByteArray("# HELP ") + Families[i].Name + ' ' + Families[i].Help + '\n';
        text += QByteArray("# TYPE ") + Families[i].Name + " gauge\n";
        // Groups come out in map order, sorted by label value; a group that had only some families
        // in AOld has empty slots for the others, and those are skipped.
        for (const auto &[group, values] : series)
            if (!values[i].isEmpty())
                text += QByteArray(Families[i].Name) + "{group=\"" + EscapeLabelValue(group).toUtf8() +
                        "\"} " + values[i] + '\n';
    }
    return text;
}

QString WriteMetricsFile(const QString &AFileName, const std::vector<TGroupOutcome> &ARun)
{
    const auto failure = [&AFileName](const QString &AReason) {
        return SafeFormat(Tr("The metrics file \"%s\" could not be written: %s"), AFileName, AReason);
    };
    // Under root, a folder that another account can change is refused before anything is read.
    if (geteuid() == 0)
        if (const QString reason = UntrustedPathReason(QFileInfo(AFileName).absolutePath());
            !reason.isEmpty())
            return failure(reason);
    QFile old(AFileName);
    QByteArray text;
    // A missing file starts from empty text, so the first run writes only its own groups.
    if (old.exists()) {
        // A file that is not the collector's (a folder, a device) is never read or replaced.
        if (!QFileInfo(AFileName).isFile())
            return failure(Tr("It is not a regular file."));
        if (!old.open(QIODevice::ReadOnly))
            return failure(old.errorString());
        // Only the first MaxMetricsFileSize bytes are parsed, so old series past that cap are lost
        // unless this run writes them again.
        text = old.read(MaxMetricsFileSize);
    }
    // Read by the collector, which need not run as root; there is nothing secret in it.
    if (const int error = ReplaceFileAtomically(AFileName, UpdateMetricsText(text, ARun), 0644); error != 0)
        return failure(SystemErrorText(error));
    // Empty text means success.
    return QString();
}
