// The target file of a download: a new file created exclusively under a free name, and the
// mark that an unfinished one carries, so that only a later download of the same resource
// ever writes into it again.
#pragma once

#include "classes.h"

#include <QString>

#include <memory>
#include <optional>

struct TPartialMark {
    QString URL;          // the download's address, without a password
    QString Validator;    // a strong ETag, else Last-Modified; empty when the server gave none
    int64_t Length = -1;  // the whole resource's length; -1 when unknown
    QString ServerName;   // the name the file was asked for, before any numbering
    bool Restart = false; // the data failed their digest: the next download starts over
    QByteArray File;      // the file it was written on (device, inode, birth time), as read
};

// The address as a mark records it: without a password.
QString MarkedURL(const QString& url);

// The mark of the file at path, when it is the running user's own mark of that very file.
std::optional<TPartialMark> ReadPartialMark(const QString& path);
// Whether the open file is the one its mark was read from, and still the user's own plain
// file: a file put in its place since the mark was read is not.
bool IsMarkedFile(const TFileStream& file, const TPartialMark& mark);
bool WritePartialMark(const TFileStream& file, const TPartialMark& mark, int* error);
// Takes the mark off the (closed) file at path; 0, or the errno value of a mark that stays.
int RemovePartialMark(const QString& path);

// Where an unfinished download may be: under its name only (a name the user gave), or also
// under a name its server gave.
enum class TPartialSearch { AnyName, ThisNameOnly };

// The unfinished download of that address in the folder: the file `name` when it is one,
// else (AnyName) any other marked file of the folder; empty when there is none.
QString FindPartialFile(const QString& folder, const QString& name, const QString& url,
                        TPartialMark* mark, TPartialSearch search = TPartialSearch::AnyName);

// An unfinished download of a fresh link to the same resource: a file whose mark names the
// address's scheme, host, port and path with another query (a signed or expiring link
// renewed; the address has a query), and records a validator and a length that the answer
// must match (If-Range makes the server the judge). Empty when there is none.
QString FindFreshLinkPartial(const QString& folder, const QString& url, TPartialMark* mark);

// "name (n).ext": the number before the last extension.
QString NumberedName(const QString& name, int n);

// A new file in the folder named `name`, or the first free numbered name when that one is
// taken; created exclusively (never through a symbolic link) and locked. `created` is the
// name it got. Null with the errno value on a failure.
std::unique_ptr<TFileStream> CreateTargetFile(const QString& folder, const QString& name,
                                              QString* created, int* error);
