// The one line that says why a download failed or tries again, as a command-line user reads
// it: the host and port it could not reach, the name it could not resolve, the server's
// answer, the certificate's problem and the option that helps; no result numbers.
#pragma once

#include "results.h"

#include <QString>

// Why `url` failed with `result` (through `proxy`, "host:port", when one is used), with the
// system's `reason` where it says more ("Connection refused"); empty for a result this knows
// no better text for than the component's own.
QString FailureText(HRESULT result, const QString& url, const QString& proxy,
                    const QString& reason = QString());

// A header line as verbose output shows it: the values of Authorization, Proxy-Authorization,
// Cookie and Set-Cookie masked (the scheme of a credential stays), anything else as it is.
QString MaskedHeaderLine(const QByteArray& line);

// The component's text of a failure without the result number it begins with ("Error:
// -2147024784 ..."), which says nothing to a user.
QString WithoutResultNumber(const QString& text);
