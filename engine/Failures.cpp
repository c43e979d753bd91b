/*
 * Turns a download's result code into a failure class and a line of text for the user. Both
 * functions recognise the same families of code: HTTP statuses, system errors wrapped as
 * 0x8007xxxx with the WinINet range inside them, and the separate INET_E codes. The text function
 * asks the classifier whether a result is a TLS failure, so a code moved into or out of that class
 * changes its wording too. Nothing is kept between calls but one compiled pattern.
 */
#include "Failures.h"

#include "StatusTexts.h"
#include "protocol.h"
#include "systemmessages.h"

#include <QRegularExpression>
#include <QUrl>

TFailureClass FailureClassOf(HRESULT result) {
    if (SUCCEEDED(result))
        return fcNone;
    if (result == CRYPT_E_HASH_VALUE)
        return fcDigest;
    // Statuses are taken out before the numeric tests below; 401 and 407 ask for credentials,
    // while a 404 or 503 counts as the server's refusal.
    if (IsHttpStatusFailure(result)) {
        const uint32_t status = HttpStatusOf(result);
        return status == 401 || status == 407 ? fcAuthentication : fcServerRefusal;
    }
    const auto u = static_cast<uint32_t>(result);
    // The low 16 bits hold the error number: 0x80070005 gives 5, a local failure, and 0x80072EFD
    // gives 12029, which falls to the network default.
    if ((u & 0xFFFF0000u) == 0x80070000u) { // the system's errors; WinINet's are 12000 to 12999
        const uint32_t number = u & 0xFFFFu;
        if (number < 12000 || number >= 13000)
            return fcLocal;
        switch (number) {
        case 12037: // the certificate's dates, name, authority, revocation; the channel
        case 12038:
        case 12044:
        case 12045:
        case 12055:
        case 12057:
        case 12157:
        case 12169:
        case 12170:
            return fcTls;
        case 12152: // an answer that does not parse
            return fcProtocol;
        default:
            return fcNetwork;
        }
    }
    // Only codes outside the 0x8007 range get here, since that branch returns on every path.
    switch (result) {
    case INET_E_CANNOT_CONNECT:
    case INET_E_RESOURCE_NOT_FOUND:
    case INET_E_CONNECTION_TIMEOUT:
    case INET_E_DOWNLOAD_FAILURE:
    case INET_E_NO_SESSION:
        return fcNetwork;
    case INET_E_SECURITY_PROBLEM:
        return fcTls;
    case INET_E_AUTHENTICATION_REQUIRED:
        return fcAuthentication;
    case INET_E_REDIRECT_FAILED:
    case INET_E_UNKNOWN_PROTOCOL:
    case INET_E_INVALID_URL:
    case INET_E_INVALID_REQUEST:
    case INET_E_DATA_NOT_AVAILABLE:
    case MK_E_SYNTAX:
        return fcProtocol;
    // E_ABORT, a cancelled download's result, ends here as well.
    default:
        return fcOther;
    }
}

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
    // Zero marks a result that is no wrapped system error, which keeps the last test of this
    // function from asking for a system message.
    const uint32_t number = (u & 0xFFFF0000u) == 0x80070000u ? (u & 0xFFFFu) : 0;
    // Stands before the switch so that INET_E_SECURITY_PROBLEM and the WinINet certificate numbers
    // share one wording.
    if (FailureClassOf(result) == fcTls) { // the certificate's problems, the secure channel's
        return QStringLiteral("TLS: %1 (--cacert FILE trusts an authority of your own)")
            .arg(WithoutResultNumber(ErrorCodeToText(result)));
    }
    switch (result) {
    case INET_E_CANNOT_CONNECT:
        // With a proxy it is the proxy that could not be reached, so the address's host is left
        // out.
        return (proxy.isEmpty() ? QStringLiteral("Failed to connect to %1").arg(HostAndPort(url))
                                : QStringLiteral("Failed to connect to the proxy %1").arg(proxy)) +
               (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    case CRYPT_E_HASH_VALUE:
        return QStringLiteral("the file's digest is not the one it should have; the next run "
                              "fetches it whole again");
    case CRYPT_E_NOT_FOUND:
        return QStringLiteral("not listed in the checksum file");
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
        // When the address itself has a scheme from this list, the unknown protocol is put down to
        // a redirect; otherwise the address's own scheme is named.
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
    // A system error (WinINet's are 12000 to 12999): the system's own words for it.
    if (number != 0 && (number < 12000 || number >= 13000))
        return SystemMessageText(result);
    // Unlisted WinINet numbers such as 12152 come out empty here, as do other unlisted codes.
    return QString();
}

QString WithoutResultNumber(const QString& text) {
    // Anchored at the start, so only a leading number goes: "Error: -2147024784 Disk full" becomes
    // "Disk full", and text without that prefix comes back unchanged.
    static const QRegularExpression kNumbered(QStringLiteral("^Error: -?\\d+ "));
    QString shown = text;
    return shown.remove(kNumbered);
}
