#include "Messages.h"

#include "ExitCodes.h"
#include "StatusTexts.h"
#include "protocol.h"
#include "systemmessages.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// "HOST port N" for the address, its scheme's port when it names none.
QString HostAndPort(const QString& url) {
    const QUrl parsed(url);
    const int port = parsed.port(
        parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    return QStringLiteral("%1 port %2").arg(parsed.host()).arg(port);
}

} // namespace

QString FailureText(HRESULT result, const QString& url, const QString& proxy,
                    const QString& reason) {
    if (IsHttpStatusFailure(result))
        return QStringLiteral("HTTP %1 %2")
            .arg(HttpStatusOf(result))
            .arg(ResponseCodeToText(int32_t(HttpStatusOf(result))));
    const auto u = static_cast<uint32_t>(result);
    const uint32_t number = (u & 0xFFFF0000u) == 0x80070000u ? (u & 0xFFFFu) : 0;
    if (ExitCodeOf(result) == ecTls) { // the certificate's problems, the secure channel's
        return QStringLiteral("TLS: %1 (--cacert FILE trusts an authority of your own)")
            .arg(WithoutResultNumber(ErrorCodeToText(result)));
    }
    switch (result) {
    case INET_E_CANNOT_CONNECT:
        return (proxy.isEmpty() ? QStringLiteral("Failed to connect to %1").arg(HostAndPort(url))
                                : QStringLiteral("Failed to connect to the proxy %1").arg(proxy)) +
               (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    case CRYPT_E_HASH_VALUE:
        return QStringLiteral("the file's digest is not the one it should have; the next run "
                              "fetches it whole again");
    case MK_E_SYNTAX:
    case INET_E_INVALID_URL:
        return QStringLiteral("URL using bad or illegal format");
    case INET_E_RESOURCE_NOT_FOUND:
        return proxy.isEmpty() ? QStringLiteral("Could not resolve host: %1").arg(QUrl(url).host())
                               : QStringLiteral("Could not resolve the proxy %1").arg(proxy);
    case INET_E_CONNECTION_TIMEOUT:
        return QStringLiteral("Timed out waiting for data from %1").arg(HostAndPort(url));
    case INET_E_UNKNOWN_PROTOCOL: {
        const QString scheme = UrlScheme(url);
        for (const char* served : {"http", "https", "ftp", "ftps", "file"})
            if (scheme == QLatin1String(served))
                return QStringLiteral("A redirect to another protocol is not followed");
        return QStringLiteral("Protocol \"%1\" not supported").arg(scheme);
    }
    case INET_E_DOWNLOAD_FAILURE:
        return QStringLiteral("The connection to %1 was cut, or its answer is broken")
            .arg(HostAndPort(url));
    default:
        break;
    }
    // A system error: the C library's own words for it.
    if (number != 0 && number < 12000)
        return SystemMessageText(result);
    return QString();
}

QString MaskedHeaderLine(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = colon > 0 ? line.left(colon).trimmed().toLower() : QByteArray();
    const bool credential = name == "authorization" || name == "proxy-authorization";
    if (!credential && name != "cookie" && name != "set-cookie")
        return QString::fromLatin1(line);
    QByteArray shown = line.left(colon + 1) + ' ';
    if (credential) {
        const QByteArray value = line.mid(colon + 1).trimmed();
        const qsizetype space = value.indexOf(' ');
        if (space > 0)
            shown += value.left(space) + ' '; // "Basic", "Bearer"
    }
    return QString::fromLatin1(shown + "***");
}

QString WithoutResultNumber(const QString& text) {
    static const QRegularExpression kNumbered(QStringLiteral("^Error: -?\\d+ "));
    QString shown = text;
    return shown.remove(kNumbered);
}
