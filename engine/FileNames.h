// Target file names: from the URL, from a Content-Disposition header, made safe, and joined
// to the download folder. Pure functions.
#pragma once

#include <QString>

// The one rule that names a file after its address, for the name a download saves under and
// for a name predicted before (velodrop-get -N): the last segment of the URL's path,
// percent-decoded, dotted or not ("/yt-dlp" is "yt-dlp", "/LICENSE" "LICENSE"); the query
// never ("/get?name=report.pdf" is "get"); "index.html" for a path that ends in "/" or an
// address without one. Not yet made safe (SafeFileName).
QString FileNameFromURL(const QString& URL);
// The URL's path, percent-decoded, without its query; and its last segment (empty for a path
// that ends in "/").
QString UrlPath(const QString& URL);
QString UrlPathName(const QString& URL);

// The file name a Content-Disposition value gives (RFC 6266): a "filename*" parameter
// (RFC 8187, UTF-8 or ISO-8859-1) wins over "filename" wherever either stands; parameter
// names are whole and without case, a quoted value has its escapes undone, and a
// "filename*" that does not decode is ignored. Null when it names none. The result is not
// yet made safe.
QString FileNameFromContentDisposition(const QString& value);

// A base name that cannot leave its folder: no directory part, no "/" or "\", no control
// characters (C0, DEL, C1) nor invisible format characters (IsInvisibleFormat), not "." or
// "..", no leading "." (it becomes "_"), and short enough for the file system
// (FitFileName); empty when nothing of the name is left.
QString SafeFileName(const QString& name);

// The invisible characters that turn the direction of text or hide in it: zero-width ones
// and marks (U+200B-U+200F), the Arabic letter mark (U+061C), embeddings and overrides
// (U+202A-U+202E) and isolates (U+2066-U+2069).
bool IsInvisibleFormat(char16_t u);

// The name cut to the file system's 255 bytes, less `room` bytes kept free for what is added
// to it (a number), between characters and keeping its extension.
QString FitFileName(const QString& name, qsizetype room = 0);

// The folder and the name with exactly one "/" between them.
QString JoinPath(const QString& folder, const QString& name);
// The last part of a path, as QFileInfo's fileName() says it, without asking the file system.
QString NameInPath(const QString& path);
