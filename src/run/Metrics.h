#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

// The most of an existing metrics file that is read back.
inline constexpr qint64 MaxMetricsFileSize = 1024 * 1024;

// The outcome of each group of a run for monitoring: a file in the Prometheus text
// format that node_exporter's textfile collector reads, one series per group.

struct TGroupOutcome
{
    QString Group;
    QDateTime End;        // when the group's run ended
    double Duration = 0;  // in seconds
    int Errors = 0;       // error lines of the group
    bool Success = false; // it ran, and without an error line
};

// A label value as the format writes it: backslash, double quote and line feed escaped.
QString EscapeLabelValue(const QString &AValue);

// The file's new text: the groups of ARun with their outcome, and the series of every
// other group in AOld as they were. Lines of AOld that are not ours are dropped.
QByteArray UpdateMetricsText(const QByteArray &AOld, const std::vector<TGroupOutcome> &ARun);

// Updates the file AFileName with ARun, atomically, so that the collector never reads a
// half-written file. Root writes only into a folder that no other account can change.
// Returns the translated reason of a failure, else an empty text.
QString WriteMetricsFile(const QString &AFileName, const std::vector<TGroupOutcome> &ARun);
