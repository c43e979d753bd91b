// A Metalink 4 document (RFC 5854, a .meta4 file): each file it describes with its size, its
// digests, the digests of its pieces and the addresses it can be fetched from. Read by Qt's
// QXmlStreamReader; what a download cannot use safely is left out: an address that is not http
// or https, a name that is no plain file name, a digest of an algorithm not checked here.
#pragma once

#include "Digests.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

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
