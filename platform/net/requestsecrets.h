// Where a request's secrets may go, decided in one place: the origin of a URL, the request a
// redirect makes, and a URL as it may be shown (without its password).
#pragma once

#include "protocol.h"

#include <QString>

// "scheme://host:port" in lower case, the port written out even where it is the scheme's
// default; empty when the URL does not parse.
QString OriginOf(const QString& url);

// The header lines (CR LF separated; a lone CR or LF also ends a line) without
// Authorization, Cookie and Proxy-Authorization.
QString WithoutSecretHeaderLines(const QString& lines);

// The URL with its password taken out ("ann:secret@host" shows as "ann@host"), in whatever
// form it was typed: with or without a scheme, with an "@" inside the password.
QString UrlWithoutPassword(const QString& url);

// The request that follows a redirect with the status `code` to `target`. `rebound` is the
// bind information asked again: its verb and body count, except that 307 and 308 keep the
// request's own. The credentials and the secret header lines stay only while the request
// stays on the origin they were given for; once it leaves it (another host or port, another
// scheme, https for http) they are dropped for the rest of the request.
void FollowRedirect(TProtocolRequest* request, const QString& target, int code,
                    const TProtocolRequest& rebound);
