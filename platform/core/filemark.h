// A few named values kept with a file: one extended attribute "user.<prefix>.mark" that
// holds them all, or, where the file system has no user attributes, a hidden file
// ".<name>.<prefix>" beside it with the same text. One attribute is written in one step, so
// a reader never sees half a mark.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

using TFileMarkValues = std::map<QByteArray, QByteArray>;

// The device, inode and birth time of the file at path (not following a link): an inode
// number alone is soon given to the next new file. Empty when it is no regular file.
QByteArray FileIdentity(const QString& path);
// Whether path is that very file (not a link to it, nor a file put in its place), still a
// regular file with one link that the running user owns.
bool IsFileOfIdentity(const QString& path, const QByteArray& identity);

// Writes the values (empty ones left out) onto the open file at path; fd is that file, so a
// symbolic link put in its place afterwards changes nothing. The mark also names that file
// (device, inode, birth time) under the key "file". False with an errno value; ENOTSUP when
// the file system has a place for neither form.
bool WriteFileMark(int fd, const QString& path, const QByteArray& prefix,
                   const TFileMarkValues& values, int* error);
// The same, always into the hidden file beside it (for file systems without attributes).
bool WriteFileMarkBeside(const QString& path, const QByteArray& prefix,
                         const TFileMarkValues& values, int* error);

// The values of the file's mark, read without following a symbolic link; none when the
// file carries no mark, its mark lacks the key `required`, or the mark is not the running
// user's own: it must name that very file, the file must be a regular file with one link,
// and it and a hidden mark file beside it must belong to the effective user. The values
// hold the file's identity under "file", for IsMarkedFile.
std::optional<TFileMarkValues> ReadFileMark(const QString& path, const QByteArray& prefix,
                                            const QByteArray& required);

// Whether the open file is the one a mark with this identity was written on, and still a
// regular file with one link that the effective user owns.
bool IsMarkedFile(int fd, const QByteArray& identity);

// The files in the folder that carry a mark, each with its mark's value under `key` (empty
// when it has none): one read of each mark, without the checks of ReadFileMark, for an index
// whose finds are read again in full.
std::map<QString, QByteArray> MarkedFilesIn(const QString& folder, const QByteArray& prefix,
                                            const QByteArray& key);

// Takes the mark off the file at path (either form), without following a symbolic link;
// 0, or the errno value of a mark that stays.
int RemoveFileMark(const QString& path, const QByteArray& prefix);

// The hidden file beside path that holds its mark where attributes are missing, and the
// other way round: the marked file's name for a hidden file's name, empty when it is none.
QString FileMarkBesidePath(const QString& path, const QByteArray& prefix);
QString MarkedNameOfBeside(const QString& besideName, const QByteArray& prefix);
