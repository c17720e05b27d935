#include "schedule/TaskTime.h"

#include "run/RunLog.h"

#include <QTimeZone>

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
    if (!StartsWith(text, u'T')) {
        const uint32_t days = ReadNumber(text);
        return StartsWith(text, u'D') ? days * 86400u : 0;
    }
    uint32_t sum = 0;
    while (!text.isEmpty()) {
        const uint32_t n = ReadNumber(text);
        if (StartsWith(text, u'H'))
            sum += n * 3600u;
        else if (StartsWith(text, u'M'))
            sum += n * 60u;
        else if (StartsWith(text, u'S'))
            sum += n;
        if (!text.isEmpty())
            text = text.mid(1);
    }
    return sum;
}

QString SecondsToDuration(uint32_t ASeconds)
{
    if (ASeconds == 0)
        return {};
    if (ASeconds >= 86400)
        return u'P' + QString::number(ASeconds / 86400) + u'D';
    QString text = QStringLiteral("PT");
    if (const uint32_t hours = ASeconds / 3600)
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
    const QDateTime result(date, time);
    if (!result.isValid())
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
        const int offset = QDateTime::currentDateTime().offsetFromUtc();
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
