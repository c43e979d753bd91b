#include "Statistics.h"

#include <cmath>

QString FormatSize(double bytes) {
    return FormatSize(bytes, DefaultFormatSettings());
}

QString FormatSize(double bytes, const TFormatSettings& settings) {
    double v = bytes;
    if (v < 1024)
        return FormatNumber(v, 2, settings) + QStringLiteral(" b");
    v /= 1024;
    if (v < 1024)
        return FormatNumber(v, 2, settings) + QStringLiteral(" Kb");
    v /= 1024;
    return FormatNumber(v, 2, settings) + QStringLiteral(" Mb");
}

QString FormatDuration(double days, const TFormatSettings& settings) {
    constexpr double kDay = 86400000.0;
    const double ms = std::round(days * kDay);
    double ofDay = std::fmod(ms, kDay);
    if (!(ofDay >= 0)) // negative or not a number
        ofDay = ofDay < 0 ? ofDay + kDay : 0;
    return FormatTimeOfDay(static_cast<int>(ofDay), settings);
}
