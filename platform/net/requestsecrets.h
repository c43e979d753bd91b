// Where a request's secrets may go, decided in one place: the origin of a URL, the request a
// redirect makes, and a URL as it may be shown (without its password).
#pragma once

#include "protocol.h"

#include <QString>

#include <functional>

// "scheme://host:port" in lower case, the port written out even where it is the scheme's
// default; empty when the URL does not parse.
QString OriginOf(const QString& url);

// The header lines (CR LF separated; a lone CR or LF also ends a line) without
// Authorization, Cookie and Proxy-Authorization.
QString WithoutSecretHeaderLines(const QString& lines);

// The URL with its password taken out ("ann:secret@host" shows as "ann@host"), in whatever
// form it was typed: with or without a scheme, with an "@" inside the password.
QString UrlWithoutPassword(const QString& url);
// The URL with its password shown as "****" ("ann:****@host"); as it is without one.
QString UrlWithMaskedPassword(const QString& url);

// Whether certificate problems of the request's URL go unchecked: the bind flags say so, or
// the job accepted them for this very origin.
bool CertificateProblemAccepted(const TProtocolRequest& request);

// The one decision about a redirect with the status `code` to `target` (empty for a Location
// that does not parse). Beyond request->MaxRedirects, or without a target, it fails with
// INET_E_REDIRECT_FAILED, to a scheme other than http and https with INET_E_UNKNOWN_PROTOCOL,
// and the request stays as it was. Otherwise `askAgain` asks the bind information again
// into a copy of the request (its failure is the answer): its verb and body count, except
// that 307 and 308 keep the request's own. The credentials and the secret header lines stay
// only while the request stays on the origin they were given for; once it leaves it
// (another host or port, another scheme, https for http) they are dropped for the rest of
// the request. An accepted certificate problem stays with its origin.
HRESULT FollowRedirect(TProtocolRequest* request, const QString& target, int code,
                       const std::function<HRESULT(TProtocolRequest* rebound)>& askAgain);
