// Format settings of a locale: separators and the long time format, and the texts made
// with them.
#pragma once

#include <QString>

struct TFormatSettings {
    QChar DecimalSeparator = QLatin1Char('.');
    QChar ThousandSeparator = QLatin1Char(',');
    // A Qt time format without time zone, such as "h:mm:ss AP" or "HH:mm:ss".
    QString LongTimeFormat = QStringLiteral("h:mm:ss AP");

    // The user's locale (QLocale::system()).
    static TFormatSettings FromSystemLocale();
};

// The process-wide settings, read from the user's locale once; a test may replace them.
const TFormatSettings& DefaultFormatSettings();
void SetDefaultFormatSettings(const TFormatSettings& settings);

// The number with exactly `decimals` decimals and a thousands separator between groups of
// three digits of the integer part.
QString FormatNumber(double value, int decimals, const TFormatSettings& settings);

// The number with exactly `decimals` decimals and no thousands separator.
QString FormatFixed(double value, int decimals, const TFormatSettings& settings);

// A time of day in the long time format from milliseconds since midnight.
QString FormatTimeOfDay(int milliseconds, const TFormatSettings& settings);
