// Target file names: from the URL, from a Content-Disposition header, made safe, and joined
// to the download folder. Pure functions.
#pragma once

#include <QString>

// The part of the URL after its last "/" (the whole text without one); "index.html" when
// that part holds no ".". A query stays part of the name.
QString FileNameFromURL(const QString& URL);

// The file name a Content-Disposition value gives, by the first "filename=" in it; null when
// it names none. The result is not yet made safe.
QString FileNameFromContentDisposition(const QString& value);

// A base name that cannot leave its folder: no directory part, no "/" or "\", no control
// characters, not "." or "..", no leading "." (it becomes "_"); empty when nothing of the name
// is left.
QString SafeFileName(const QString& name);

// The folder and the name with exactly one "/" between them.
QString JoinPath(const QString& folder, const QString& name);
