// The list's settings as Options.ini keeps them, for a front end without the main window
// (the headless service); the window reads the same keys through its own controls.
#pragma once

#include "Schedule.h"

#include <QString>
#include <QStringList>

#include <functional>

class TDownloadList;

// Where downloads go when no folder is set: ~/Velodrop Files; and the main window's own
// first folder, ~/Velodrop/Files.
QString DefaultDownloadFolder();
QString FormDownloadFolder();

// The folders chosen in Velodrop ([Folders] of Options.ini), newest first.
QStringList ChosenFoldersIn(const QString& settingsFile);

// The most connections to one host, all downloads together, unless MaxPerHost says otherwise.
constexpr int kDefaultMaxPerHost = 8;
int MaxPerHostIn(const QString& settingsFile);
// Gives the list MaxPerHost, the rules of the [Host NAME] sections and the [Schedule].
void ApplyHostSettings(const QString& settingsFile, TDownloadList& list);

// Does what the schedule says once the list has nothing left to wait for or run: nothing,
// quit (by `quit`), or start the user's command, its words split at spaces (double quotes keep
// one together) and run without a shell; false when there was something left or the command
// could not start.
bool WhenListDone(const TDownloadList& list, TWhenDone whenDone, const QString& command,
                  const std::function<void()>& quit);

// Gives the list what [Settings] of the settings file says: its folder, jobs, speed limit,
// connections and resume at start, and the folders its entries may name (moreFolders too).
void ApplyListSettings(const QString& settingsFile, TDownloadList& list,
                       const QStringList& moreFolders = QStringList());
