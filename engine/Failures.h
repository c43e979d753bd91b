// How a download failed, in one place for every front end: the class of the failure (the
// exit table of velodrop-get: local, network, TLS, authentication, protocol, the server's
// refusal, the digest) and the line that says why, as a user of curl reads it.
#pragma once

#include "results.h"

#include <QString>

enum TFailureClass : int {
    fcNone = 0, // saved
    fcOther = 1,
    fcLocal = 3, // a folder, a file, standard output, the system's own limits
    fcNetwork = 4,
    fcTls = 5,
    fcAuthentication = 6,
    fcProtocol = 7,
    fcServerRefusal = 8,
    fcDigest = 9,
};

// The class of a download's result.
TFailureClass FailureClassOf(HRESULT result);

// Why `url` failed with `result` (through `proxy`, "host:port", when one is used), with the
// system's `reason` where it says more ("Connection refused"): the host and port it could not
// reach, the name it could not resolve, the server's answer, the certificate's problem and the
// option that helps; no result numbers. Empty for a result this knows no better text for than
// the component's own.
QString FailureText(HRESULT result, const QString& url, const QString& proxy,
                    const QString& reason = QString());

// The component's text of a failure without the result number it begins with ("Error:
// -2147024784 ..."), which says nothing to a user.
QString WithoutResultNumber(const QString& text);
