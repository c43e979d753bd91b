// The list file: the downloads of the list as JSON, replaced in one step at every save, so a
// kill or a power cut leaves either the old list or the new one.
#pragma once

#include "DownloadEntry.h"

#include <QString>

#include <vector>

// Where the list lives: downloads.json beside the program for a portable copy (where
// Options.ini is kept beside it), else Velodrop/downloads.json in the data folder
// ($XDG_DATA_HOME, by default ~/.local/share).
QString ListFileFor(const QString& settingsFile, const QString& programFolder,
                    const QString& dataFolder);

// Reads the list. A missing file is an empty list. A file that cannot be read as a list of
// ours is moved aside to NAME.bad (replacing an older one), the list is empty, and *warning
// says so in a line; it is never an error of the caller's.
std::vector<TDownloadEntry> ReadDownloadList(const QString& path, QString* warning);

// Writes the list over the file in one step (a new file beside it, synced, renamed over);
// false with *error when the old file stays. Addresses are written without their passwords.
bool WriteDownloadList(const QString& path, const std::vector<TDownloadEntry>& entries,
                       QString* error);
