// The browsers' manifests for the native messaging host, written for this user: Firefox's,
// Chromium's and Chrome's, naming the velodrop-host beside this program.
#pragma once

#include <QString>
#include <QStringList>

// Writes them under `home`; the paths written, or why one could not be.
bool InstallBrowserHost(const QString& home, const QString& hostProgram, QStringList* written,
                        QString* error);
