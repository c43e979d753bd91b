#include "RetryPolicy.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

bool TRetryPolicy::IsTransient(HRESULT failure) {
    if (IsHttpStatusFailure(failure)) {
        const uint32_t status = HttpStatusOf(failure);
        return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
               status == 504;
    }
    return failure == INET_E_CANNOT_CONNECT || failure == INET_E_DOWNLOAD_FAILURE ||
           failure == INET_E_CONNECTION_TIMEOUT;
}

QDateTime ParseHttpDate(const QString& value) {
    // The fixed form ("Wed, 21 Oct 2026 07:28:00 GMT"), in English and in UTC whatever the
    // user's locale; the two obsolete forms a server may still send (RFC 9110, 5.6.7), RFC
    // 850's "Wednesday, 21-Oct-26 07:28:00 GMT" and asctime's "Wed Oct 21 07:28:00 2026"; or
    // the older ones that RFC 2822 reads.
    const QString plain = value.simplified();
    const QLocale c = QLocale::c();
    QDateTime when = c.toDateTime(plain, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!when.isValid()) // RFC 850's weekday would be checked against the 1900s: left out
        when = c.toDateTime(plain.mid(plain.indexOf(QLatin1String(", ")) + 2),
                            QStringLiteral("dd-MMM-yy HH:mm:ss 'GMT'"));
    if (!when.isValid())
        when = c.toDateTime(plain, QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
    if (!when.isValid())
        return QDateTime::fromString(plain, Qt::RFC2822Date);
    if (when.date().year() < 1970) // a two-digit year is of this century
        when = when.addYears(100);
    when.setTimeZone(QTimeZone::utc());
    return when;
}

int64_t TRetryPolicy::RetryAfterSeconds(const QString& value, const QDateTime& now) {
    const QString text = value.trimmed();
    bool ok = false;
    const qlonglong seconds = text.toLongLong(&ok);
    if (ok)
        return std::max<qlonglong>(seconds, 0);
    const QDateTime when = ParseHttpDate(text);
    return when.isValid() ? std::max<int64_t>(now.secsTo(when), 0) : -1;
}

int64_t TRetryPolicy::DelayMs(int retry, const QString& retryAfter, const QDateTime& now) const {
    int64_t delay = int64_t(FFirstDelayMs) << std::clamp(retry - 1, 0, 16);
    const int64_t after = RetryAfterSeconds(retryAfter, now);
    if (after >= 0)
        delay = after * 1000;
    return std::min(delay, FLongestWaitMs);
}
