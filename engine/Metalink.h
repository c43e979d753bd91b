// A Metalink 4 document (RFC 5854, a .meta4 file): each file it describes with its size, its
// digests, the digests of its pieces and the addresses it can be fetched from. Read by Qt's
// QXmlStreamReader; what a download cannot use safely is left out: an address that is not http
// or https, a name that is no plain file name, a digest of an algorithm not checked here.
#pragma once

#include "Digests.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// What a download takes from a Metalink's file. A file of a known size is fetched from its
// address and all its mirrors at once, in pieces, each piece checked against its digest where
// Pieces gives them; one without a size tries each mirror in turn, anew, once the address
// before has failed. Credentials and the extra header lines go only to an address of the
// origin of SecretsFor, the document's own address (empty: none).
struct TMetalinkMirrors {
    bool Given = false; // the download is a Metalink's file
    QStringList Urls;   // its other addresses, after the download's own
    QString SecretsFor;
    int64_t Size = -1; // -1 when the document does not say it
    QString PieceType; // "sha-256" or "sha-512"
    uint64_t PieceLength = 0;
    std::shared_ptr<const std::vector<QByteArray>> Pieces; // null: no piece is checked
};

struct TMetalinkUrl {
    QString Url;
    int Priority = 999999; // 1 first
    QString Location;      // ISO 3166-1 country, lower case; empty when not said
};

struct TMetalinkFile {
    QString Name;       // a plain file name: the last segment of the document's name
    int64_t Size = -1;  // -1 when not said
    TDigestList Hashes; // of the whole file: sha-256, sha-512
    QString PieceType;  // the algorithm of the pieces' digests; empty: no pieces
    uint64_t PieceLength = 0;
    std::vector<QByteArray> Pieces; // a digest for each piece, in order
    std::vector<TMetalinkUrl> Urls; // by priority, then as listed
};

// The files of the document; false, with why, when it is not a Metalink 4 document or
// describes no file that can be fetched.
bool ParseMetalink(const QByteArray& document, std::vector<TMetalinkFile>* files, QString* error);
