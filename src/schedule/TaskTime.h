#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// The task format keeps durations as ISO 8601 durations (PT30M, P1D) and points in time
// as ISO 8601 date-times (2025-03-01T14:30:00, optionally with "Z" or an offset). These
// turn them into seconds and local date-times and back. An invalid (null) QDateTime is
// "no date": it reads from an absent or broken text and writes as the empty text. None
// of them fails: invalid input gives 0, no date or the empty text.

// Seconds of a duration text, every part counted ("P1DT12H" is 129600 s; a week is 7,
// a month 30, a year 365 days); a missing "P" gives 0.
uint32_t DurationToSeconds(const QString &ADuration);
// Empty for 0; "PT1H30M" below a day; "P1DT12H" from a day on.
QString SecondsToDuration(uint32_t ASeconds);

// The local date and time; a text with "Z" or an offset names an instant and gives its
// local time. AWithZone, when given, tells whether a zone part followed the seconds.
QDateTime TaskTimeToDateTime(const QString &AText, bool *AWithZone = nullptr);
// "2025-03-01T14:30:00", followed with AWithZone by the local zone's offset in force at
// that time ("Z" at UTC, else "+01:00" or "-05:30"). Empty for no date.
QString DateTimeToTaskTime(const QDateTime &ADateTime, bool AWithZone);
// The user's short date and long time (the time left out at midnight); empty before
// 2000-01-01, which covers "never ran" and "no next run".
QString DateTimeToDisplayText(const QDateTime &ADateTime);
