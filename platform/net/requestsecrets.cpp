#include "requestsecrets.h"

#include "parsedurl.h"

#include <QRegularExpression>
#include <QStringList>

#include <curl/curl.h>

namespace {

// The position of the authority in a URL and its length; a URL typed without a scheme has
// it at the start.
void FindAuthority(const QString& url, qsizetype* start, qsizetype* length) {
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    *start = scheme >= 0 ? scheme + 3 : 0;
    qsizetype end = url.size();
    for (QChar mark : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = url.indexOf(mark, *start);
        if (at >= 0 && at < end)
            end = at;
    }
    *length = end - *start;
}

QString UrlWithoutUserInfo(const QString& url) {
    qsizetype start = 0, length = 0;
    FindAuthority(url, &start, &length);
    const qsizetype at = url.mid(start, length).lastIndexOf(QLatin1Char('@'));
    return at < 0 ? url : url.left(start) + url.mid(start + at + 1);
}

const char* const kSecretHeaders[] = {"authorization", "cookie", "proxy-authorization"};

} // namespace

QString OriginOf(const QString& url) {
    const std::shared_ptr<TParsedUrl> u = TParsedUrl::Of(url);
    QString scheme, host, port;
    if (u->Part(CURLUPART_SCHEME, 0, &scheme) != CURLUE_OK ||
        u->Part(CURLUPART_HOST, 0, &host) != CURLUE_OK ||
        u->Part(CURLUPART_PORT, CURLU_DEFAULT_PORT, &port) != CURLUE_OK)
        return QString();
    return scheme.toLower() + QLatin1String("://") + host.toLower() + QLatin1Char(':') + port;
}

QString WithoutSecretHeaderLines(const QString& lines) {
    // Split as the transfer splits, on a lone CR or LF too: no secret hides behind one.
    static const QRegularExpression kLineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList kept;
    for (const QString& line : lines.split(kLineBreak)) {
        const QString name = line.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
        bool secret = false;
        for (const char* s : kSecretHeaders)
            secret = secret || name == QLatin1String(s);
        if (!secret)
            kept << line;
    }
    return kept.join(QStringLiteral("\r\n"));
}

namespace {

// Where the password of the URL's user information stands: from its ":" up to the "@" that
// ends it; false when the URL has no password part.
bool FindPassword(const QString& url, qsizetype* colon, qsizetype* at) {
    if (!url.contains(QLatin1Char('@'))) // the common case, asked at every event of a transfer
        return false;
    qsizetype start = 0, length = 0;
    FindAuthority(url, &start, &length);
    const QString authority = url.mid(start, length);
    // The last "@" ends the user information, its first ":" ends the user name.
    const qsizetype end = authority.lastIndexOf(QLatin1Char('@'));
    const qsizetype separator = end < 0 ? -1 : authority.left(end).indexOf(QLatin1Char(':'));
    if (separator < 0)
        return false;
    *colon = start + separator;
    *at = start + end;
    return true;
}

} // namespace

QString UrlWithoutPassword(const QString& url) {
    qsizetype colon = 0, at = 0;
    return FindPassword(url, &colon, &at) ? url.left(colon) + url.mid(at) : url;
}

QString UrlWithMaskedPassword(const QString& url) {
    qsizetype colon = 0, at = 0;
    if (!FindPassword(url, &colon, &at) || colon + 1 == at)
        return url; // no password, or an empty one
    // Always as long: the mask tells nothing of the password's length.
    return url.left(colon + 1) + QStringLiteral("****") + url.mid(at);
}

bool CertificateProblemAccepted(const TProtocolRequest& request) {
    return request.IgnoreSecurityProblem ||
           (!request.AcceptedCertificateOrigin.isEmpty() &&
            request.AcceptedCertificateOrigin == OriginOf(request.URL));
}

HRESULT FollowRedirect(TProtocolRequest* request, const QString& target, int code,
                       const std::function<HRESULT(TProtocolRequest* rebound)>& askAgain) {
    if (target.isEmpty() || request->Redirects >= request->MaxRedirects)
        return INET_E_REDIRECT_FAILED;
    const QString scheme = UrlScheme(target);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return INET_E_UNKNOWN_PROTOCOL;
    TProtocolRequest rebound = *request;
    const HRESULT asked = askAgain(&rebound);
    if (FAILED(asked))
        return asked;
    ++request->Redirects;
    if (code != 307 && code != 308) {
        request->BindVerb = rebound.BindVerb;
        request->CustomVerb = rebound.CustomVerb;
        request->Body = rebound.Body;
    }
    request->IgnoreSecurityProblem = rebound.IgnoreSecurityProblem;
    request->URL = target;
    // A certificate accepted for one server says nothing of another's.
    // A pinned key stays: every server on the way must show it, or the transfer fails.
    if (OriginOf(target) != request->AcceptedCertificateOrigin)
        request->AcceptedCertificateOrigin.clear();
    if (request->SecretsDropped || OriginOf(target) == request->SecretsOrigin)
        return S_OK;
    request->SecretsDropped = true;
    request->UserName.clear();
    request->Password.clear();
    request->AdditionalHeaders = WithoutSecretHeaderLines(request->AdditionalHeaders);
    request->URL = UrlWithoutUserInfo(target);
    return S_OK;
}
