// Expected digests of a download: from a Repr-Digest or Content-Digest answer (RFC 9530) and
// from the user ("sha-256=HEX"). Pure functions.
#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// An algorithm name and the digest value it must give.
using TDigestList = std::vector<std::pair<QString, QByteArray>>;

// The members of an RFC 9530 digest field ("sha-256=:BASE64:, sha-512=:BASE64:"), names in
// lower case; members that are not byte sequences are left out.
TDigestList ParseDigestField(const QString& value);

// "ALGORITHM=HEX" as a user gives it; false when it is not of that form.
bool ParseUserDigest(const QString& text, QString* algorithm, QByteArray* value);
