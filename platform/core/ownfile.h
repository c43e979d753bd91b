// The program's own files (the list of downloads, the settings, the cookie jar) are replaced
// in one step: the new copy is written beside the old one, and only a copy that was written,
// synced and closed without a single error is renamed over it. A full disk, an I/O error or
// a rename that fails leaves the old file byte for byte.
#pragma once

#include <QByteArray>
#include <QString>

// Writes the bytes over the file (made, with its folder, when missing). False with *error
// ("cannot write PATH: No space left on device") when the old file stays. newMode: the
// rights of a file that is not there yet; an existing one keeps its own.
bool ReplaceOwnFile(const QString& path, const QByteArray& bytes, QString* error,
                    unsigned newMode = 0666);

// Moves a damaged file of ours aside, to PATH.bad, or PATH.bad.1, PATH.bad.2, ... when that
// is taken: a set-aside file never replaces another. The name it took; empty when it could
// not be moved.
QString SetAsideOwnFile(const QString& path);
// The same, but the file stays where it is: a copy goes aside, under the same numbering.
QString CopyAsideOwnFile(const QString& path);
