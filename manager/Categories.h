// Categories of downloads by their file names: each a name, a folder and file-name patterns.
// A new download whose name fits one goes to its folder; the list can show one category.
// The defaults (Videos, Music, Archives, Documents, Programs, Images) go to the user's XDG
// folders where the desktop has them; Other (no pattern, the list's folder) takes the rest.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

struct TCategory {
    QString Name;
    QString Folder;       // empty: the list's own folder
    QStringList Patterns; // "*.mkv", any case
};

// The defaults, their folders under `base` (as "base/Videos") where no XDG folder of that
// kind is set; with `base` empty, the XDG folders or none.
std::vector<TCategory> DefaultCategories(const QString& base = QString());
// [Category NAME] sections of the settings file (Folder=, Patterns= by ";"); the defaults
// when it has none.
std::vector<TCategory> ReadCategories(const QString& settingsFile);
// The category of a file's name (the first whose pattern fits); null for none.
const TCategory* CategoryOf(const std::vector<TCategory>& categories, const QString& fileName);
