#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// The task format keeps durations as ISO 8601 durations (PT30M, P1D) and points in time
// as ISO 8601 date-times (2025-03-01T14:30:00, optionally with "Z" or an offset). These
// turn them into seconds and local date-times and back. An invalid (null) QDateTime is
// "no date": it reads from an absent or broken text and writes as the empty text. None
// of them fails: invalid input gives 0, no date or the empty text.

// Seconds of a duration text; only days ("P2D") or hours, minutes and seconds ("PT1H30M")
// count, anything else (weeks, months, years, a missing "P") gives 0.
uint32_t DurationToSeconds(const QString &ADuration);
// Empty for 0; "PT1H30M" below a day; whole days ("P1D") from a day on, the rest dropped.
QString SecondsToDuration(uint32_t ASeconds);

// The date and time as written (an offset is not applied); AWithZone, when given, tells
// whether a zone part ("Z", "+02:00") followed the seconds.
QDateTime TaskTimeToDateTime(const QString &AText, bool *AWithZone = nullptr);
// "2025-03-01T14:30:00", followed with AWithZone by the local zone's offset in force now
// ("Z" at UTC, else "+01:00" or "-05:30"). Empty for no date.
QString DateTimeToTaskTime(const QDateTime &ADateTime, bool AWithZone);
// The user's short date and long time (the time left out at midnight); empty before
// 2000-01-01, which covers "never ran" and "no next run".
QString DateTimeToDisplayText(const QDateTime &ADateTime);
