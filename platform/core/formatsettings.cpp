/*
 * Turns numbers and times of day into text with a locale's separators and time format. FromLocale
 * builds the settings, passing the locale's time format through TimeFieldsOnly, and the formatting
 * functions take them as a parameter. The process-wide default is filled on first use or replaced
 * by the setter, both under one mutex; the time texts are cached for each thread.
 */
#include "formatsettings.h"

#include <QLocale>
#include <QMutex>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

QMutex gLock;
bool gHaveDefault = false;
TFormatSettings gDefault;

} // namespace

TFormatSettings TFormatSettings::FromLocale(const QLocale& locale) {
    TFormatSettings s;
    const QString decimal = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    // Only the first character of a separator is used, as the field holds a single QChar.
    s.DecimalSeparator = decimal.isEmpty() ? QLatin1Char('.') : decimal.front();
    s.ThousandSeparator = group.isEmpty() ? QLatin1Char(',') : group.front();
    const QString format = TimeFieldsOnly(locale.timeFormat(QLocale::LongFormat));
    s.LongTimeFormat = format.isEmpty() ? QStringLiteral("HH:mm:ss") : format;
    return s;
}

QString TimeFieldsOnly(const QString& format) {
    QString kept;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) { // a quoted text, kept whole ('' is a quote)
            const qsizetype end = format.indexOf(QLatin1Char('\''), i + 1);
            // An unclosed quote takes the rest of the format with it.
            const qsizetype stop = end < 0 ? format.size() - 1 : end;
            kept += format.mid(i, stop - i + 1);
            i = stop;
            continue;
        }
        // Only ASCII letters can be format fields, so other scripts' letters stay as plain text.
        // "HH:mm:ss (t)" loses its t here, and the empty brackets with the space before them
        // below, leaving "HH:mm:ss".
        const bool latinLetter = c.unicode() < 0x80 && c.isLetter();
        if (!latinLetter || QStringLiteral("hHmszAaPp").contains(c))
            kept += c;
    }
    static const QRegularExpression kEmptyBrackets(QStringLiteral("\\s*[(\\[]\\s*[)\\]]"));
    static const QRegularExpression kSpaces(QStringLiteral("\\s{2,}"));
    kept.remove(kEmptyBrackets);
    kept.replace(kSpaces, QStringLiteral(" "));
    return kept.trimmed();
}

// The reference outlives the lock, so the settings must not be replaced while another thread still
// reads through it.
const TFormatSettings& DefaultFormatSettings() {
    QMutexLocker locker(&gLock);
    if (!gHaveDefault) {
        gDefault = TFormatSettings::FromSystemLocale();
        gHaveDefault = true;
    }
    return gDefault;
}

void SetDefaultFormatSettings(const TFormatSettings& settings) {
    QMutexLocker locker(&gLock);
    gDefault = settings;
    gHaveDefault = true;
}

QString FormatFixed(double value, int decimals, const TFormatSettings& settings) {
    QString text = QString::number(value, 'f', decimals);
    return text.replace(QLatin1Char('.'), settings.DecimalSeparator);
}

QString FormatNumber(double value, int decimals, const TFormatSettings& settings) {
    // The sign is set aside so that the grouping counts digits only: 1234567.891 with two decimals
    // becomes "1234567.89", then gets separators where six and three digits remain,
    // "1,234,567.89".
    const QString fixed = QString::number(std::fabs(value), 'f', decimals);
    const qsizetype dot = fixed.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? fixed : fixed.left(dot);
    QString grouped;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += settings.ThousandSeparator;
        grouped += whole[i];
    }
    if (dot >= 0)
        grouped += settings.DecimalSeparator + fixed.mid(dot + 1);
    // Judged on the rounded digits, so -0.004 with two decimals gives "0.00" without a minus sign.
    const bool nonZero = std::any_of(fixed.begin(), fixed.end(), [](QChar c) {
        return c >= QLatin1Char('1') && c <= QLatin1Char('9');
    });
    return value < 0 && nonZero ? QLatin1Char('-') + grouped : grouped;
}

QString FormatTimeOfDay(int milliseconds, const TFormatSettings& settings) {
    // The statistics ask for a few times again and again (the elapsed and the remaining time
    // of every progress step), and Qt parses the format at every call. Without a millisecond
    // field ('z') the text is that of the whole second, so it is kept by second.
    struct TLast {
        int Key = -1;
        QString Format;
        QString Text;
    };
    // A ring of four texts for each thread, which needs no lock; a miss overwrites the oldest one.
    thread_local std::array<TLast, 4> recent;
    thread_local size_t next = 0;
    // Without 'z', 61,999 is looked up and formatted as 61,000.
    const int key = settings.LongTimeFormat.contains(QLatin1Char('z'))
                        ? milliseconds
                        : milliseconds - milliseconds % 1000;
    for (const TLast& r : recent)
        if (r.Key == key && r.Format == settings.LongTimeFormat)
            return r.Text;
    TLast& r = recent[next];
    next = (next + 1) % recent.size();
    r.Text = QTime::fromMSecsSinceStartOfDay(key).toString(settings.LongTimeFormat);
    r.Key = key;
    r.Format = settings.LongTimeFormat;
    return r.Text;
}
