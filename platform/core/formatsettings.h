// Format settings of a locale: separators and the long time format, and the texts made
// with them.
#pragma once

#include <QLocale>
#include <QString>

struct TFormatSettings {
    QChar DecimalSeparator = QLatin1Char('.');
    QChar ThousandSeparator = QLatin1Char(',');
    // A Qt time format without time zone, such as "h:mm:ss AP" or "HH:mm:ss".
    QString LongTimeFormat = QStringLiteral("h:mm:ss AP");

    // A locale's separators, and its long time format without the time zone (a span is
    // shown as a time of day, so the zone, and the brackets it stood in, have no place).
    static TFormatSettings FromLocale(const QLocale& locale);
    // The user's locale (QLocale::system()).
    static TFormatSettings FromSystemLocale() { return FromLocale(QLocale::system()); }
};

// The process-wide settings, read from the user's locale once; a test may replace them.
const TFormatSettings& DefaultFormatSettings();
void SetDefaultFormatSettings(const TFormatSettings& settings);

// The number with exactly `decimals` decimals and a thousands separator between groups of
// three digits of the integer part.
QString FormatNumber(double value, int decimals, const TFormatSettings& settings);

// The number with exactly `decimals` decimals and no thousands separator.
QString FormatFixed(double value, int decimals, const TFormatSettings& settings);

// A Qt time format with only the time fields it can fill (hours, minutes, seconds,
// milliseconds, AM/PM), its quoted texts and separators; fields that do not fill (the zone,
// CLDR's "B" day period) go, and so do brackets they leave empty.
QString TimeFieldsOnly(const QString& format);

// A time of day in the long time format from milliseconds since midnight.
QString FormatTimeOfDay(int milliseconds, const TFormatSettings& settings);
