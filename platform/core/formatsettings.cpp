#include "formatsettings.h"

#include <QLocale>
#include <QMutex>
#include <QRegularExpression>
#include <QTime>

#include <cmath>

namespace {

QMutex gLock;
bool gHaveDefault = false;
TFormatSettings gDefault;

} // namespace

TFormatSettings TFormatSettings::FromSystemLocale() {
    const QLocale locale = QLocale::system();
    TFormatSettings s;
    const QString decimal = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    s.DecimalSeparator = decimal.isEmpty() ? QLatin1Char('.') : decimal.front();
    s.ThousandSeparator = group.isEmpty() ? QLatin1Char(',') : group.front();
    // A span is shown as a time of day, so the zone part of the format has no place.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    s.LongTimeFormat = format.trimmed().isEmpty() ? QStringLiteral("HH:mm:ss") : format.trimmed();
    return s;
}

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
    return (value < 0 && fixed.contains(QRegularExpression(QStringLiteral("[1-9]"))))
               ? QLatin1Char('-') + grouped
               : grouped;
}

QString FormatTimeOfDay(int milliseconds, const TFormatSettings& settings) {
    return QTime::fromMSecsSinceStartOfDay(milliseconds).toString(settings.LongTimeFormat);
}
