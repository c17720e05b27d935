#include "schedule/TaskTime.h"

#include "run/RunLog.h"

#include <QTimeZone>

#include <limits>
#include <optional>

namespace {

// Skips to the next run of decimal digits and reads it as an unsigned 16-bit value
// (modulo 65536); the text keeps what follows the run. No digits give 0.
uint16_t ReadNumber(QStringView &AText)
{
    qsizetype start = 0;
    while (start < AText.size() && !(AText[start] >= u'0' && AText[start] <= u'9'))
        ++start;
    qsizetype end = start;
    uint32_t value = 0;
    while (end < AText.size() && AText[end] >= u'0' && AText[end] <= u'9') {
        value = (value * 10 + uint32_t(AText[end].unicode() - u'0')) & 0xffff;
        ++end;
    }
    AText = AText.mid(end);
    return uint16_t(value);
}

bool StartsWith(QStringView AText, char16_t AChar)
{
    return !AText.isEmpty() && AText.front().toUpper() == QChar(AChar);
}

} // namespace

uint32_t DurationToSeconds(const QString &ADuration)
{
    QStringView text(ADuration);
    if (!StartsWith(text, u'P'))
        return 0;
    text = text.mid(1);
    // Every part counts (P1DT12H is a day and a half); a year and a month count as the
    // calendar's usual 365 and 30 days, as the task format's readers take them.
    uint64_t sum = 0;
    bool time = false;
    while (!text.isEmpty()) {
        if (StartsWith(text, u'T')) {
            time = true;
            text = text.mid(1);
            continue;
        }
        const uint64_t n = ReadNumber(text);
        if (text.isEmpty())
            break;
        const char16_t unit = text.front().toUpper().unicode();
        if (!time && unit == u'Y')
            sum += n * 365 * 86400;
        else if (!time && unit == u'M')
            sum += n * 30 * 86400;
        else if (!time && unit == u'W')
            sum += n * 7 * 86400;
        else if (!time && unit == u'D')
            sum += n * 86400;
        else if (time && unit == u'H')
            sum += n * 3600;
        else if (time && unit == u'M')
            sum += n * 60;
        else if (time && unit == u'S')
            sum += n;
        text = text.mid(1);
    }
    return uint32_t(qMin<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
}

QString SecondsToDuration(uint32_t ASeconds)
{
    if (ASeconds == 0)
        return {};
    QString text = QStringLiteral("P");
    if (const uint32_t days = ASeconds / 86400)
        text += QString::number(days) + u'D';
    if (ASeconds % 86400 == 0)
        return text;
    text += u'T';
    if (const uint32_t hours = ASeconds % 86400 / 3600)
        text += QString::number(hours) + u'H';
    if (const uint32_t minutes = ASeconds % 3600 / 60)
        text += QString::number(minutes) + u'M';
    if (const uint32_t seconds = ASeconds % 60)
        text += QString::number(seconds) + u'S';
    return text;
}

QDateTime TaskTimeToDateTime(const QString &AText, bool *AWithZone)
{
    if (AWithZone)
        *AWithZone = false;
    if (AText.isEmpty())
        return {};
    QStringView text(AText);
    int parts[6];
    for (int &part : parts)
        part = ReadNumber(text);
    const QDate date(parts[0], parts[1], parts[2]);
    const QTime time(parts[3], parts[4], parts[5]);
    if (!date.isValid() || !time.isValid() || parts[0] == 0 || parts[0] > 9999)
        return {};
    // A time with "Z" or an offset is an instant ("synchronize across time zones"): it
    // becomes the local time of that instant. Without one it is local time as written.
    QStringView rest = text;
    if (rest.startsWith(u'.')) {
        rest = rest.mid(1);
        while (!rest.isEmpty() && rest.front().isDigit())
            rest = rest.mid(1);
    }
    std::optional<int> offset;
    if (rest.compare(u"Z", Qt::CaseInsensitive) == 0) {
        offset = 0;
    } else if (rest.size() == 6 && (rest[0] == u'+' || rest[0] == u'-') && rest[3] == u':') {
        bool okHours = false, okMinutes = false;
        const int hours = rest.mid(1, 2).toInt(&okHours);
        const int minutes = rest.mid(4, 2).toInt(&okMinutes);
        if (okHours && okMinutes && hours <= 14 && minutes < 60)
            offset = (rest[0] == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    const QDateTime result =
        offset ? QDateTime(date, time, QTimeZone(*offset)).toLocalTime() : QDateTime(date, time);
    // The offset can carry the first or the last day of the years a task can name out of them.
    if (!result.isValid() || result.date().year() < 1 || result.date().year() > 9999)
        return {};
    if (AWithZone)
        *AWithZone = !text.isEmpty();
    return result;
}

QString DateTimeToTaskTime(const QDateTime &ADateTime, bool AWithZone)
{
    if (!ADateTime.isValid())
        return {};
    QString text = ADateTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (AWithZone) {
        // The offset in force at that time, so that the text names the same instant.
        const int offset = ADateTime.toLocalTime().offsetFromUtc();
        if (offset == 0) {
            text += u'Z';
        } else {
            const int minutes = qAbs(offset) / 60;
            text += QChar(offset > 0 ? u'+' : u'-') + QStringLiteral("%1:%2")
                                                          .arg(minutes / 60, 2, 10, QChar(u'0'))
                                                          .arg(minutes % 60, 2, 10, QChar(u'0'));
        }
    }
    return text;
}

QString DateTimeToDisplayText(const QDateTime &ADateTime)
{
    if (!ADateTime.isValid() || ADateTime < QDateTime(QDate(2000, 1, 1), QTime(0, 0)))
        return {};
    return RunLogDateTime(ADateTime);
}
