/*
 * Fills one base manifest, gives each browser family a copy with its own key for the extension it
 * lets in, and writes the copies in turn. The first failed write ends the run, so manifests
 * already written stay on disk and in `written`.
 */
#include "BrowserHost.h"

#include "ownfile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kHostName = QStringLiteral("org.velodrop.velodrop_host");

} // namespace

bool InstallBrowserHost(const QString& home, const QString& hostProgram, QStringList* written,
                        QString* error) {
    QJsonObject manifest{{QStringLiteral("name"), kHostName},
                         {QStringLiteral("description"),
                          QStringLiteral("Velodrop: downloads handed over by the browser")},
                         {QStringLiteral("path"), hostProgram},
                         {QStringLiteral("type"), QStringLiteral("stdio")}};
    QJsonObject firefox = manifest;
    firefox[QStringLiteral("allowed_extensions")] =
        QJsonArray{QStringLiteral(VELODROP_EXTENSION_FIREFOX)};
    QJsonObject chromium = manifest;
    // Chromium matches an origin, not a bare id as Firefox does, and the closing slash is part of
    // it.
    chromium[QStringLiteral("allowed_origins")] =
        QJsonArray{QStringLiteral("chrome-extension://%1/").arg(VELODROP_EXTENSION_CHROMIUM)};
    const std::pair<QString, QJsonObject> places[] = {
        {QStringLiteral(".mozilla/native-messaging-hosts"), firefox},
        {QStringLiteral(".config/chromium/NativeMessagingHosts"), chromium},
        {QStringLiteral(".config/google-chrome/NativeMessagingHosts"), chromium},
    };
    for (const auto& [folder, content] : places) {
        // Browsers find a manifest by its host name, so file name and "name" must agree: /home/u
        // gives /home/u/.mozilla/native-messaging-hosts/org.velodrop.velodrop_host.json.
        const QString path = QDir(QDir(home).filePath(folder)).filePath(kHostName + ".json");
        if (!ReplaceOwnFile(path, QJsonDocument(content).toJson(), error, 0644))
            return false;
        *written << path;
    }
    return true;
}
