// A checksum file as distributions publish them (SHA256SUMS, SHA512SUMS, NAME.sha256): the
// digest of each file it lists, by name. Lines of GNU coreutils ("HEX  NAME", "HEX *NAME", a
// name with a backslash or a line break escaped after a leading "\") and of BSD ("SHA256
// (NAME) = HEX"); SHA-256 and SHA-512 only, other lines are passed over.
#pragma once

#include "Digests.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class TChecksumFile {
public:
    // The listed files of the text; false, with the line that is none, when the text lists
    // nothing a download could be checked against.
    bool Parse(const QByteArray& text, QString* error);
    // The digests listed for a saved file of that name: the name as listed, or its last path
    // segment ("./iso/a.iso" lists "a.iso"); a name the folder numbered ("a (1).iso") is
    // looked up as the name it was given. Empty when it is not listed.
    TDigestList Of(const QString& fileName) const;
    qsizetype Count() const { return FByName.size(); }

private:
    QHash<QString, TDigestList> FByName;
};
