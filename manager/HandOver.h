// One running instance a user session: the first start owns the application's name on the
// session bus and serves org.freedesktop.Application there; a later start hands its
// addresses over to it and ends.
#pragma once

#include <QDBusVirtualObject>
#include <QJsonObject>
#include <QStringList>

#include <functional>

// The application's bus name, the name of its desktop file and of its D-Bus service file.
inline constexpr char kApplicationId[] = "org.velodrop.Velodrop";
inline constexpr char kApplicationPath[] = "/org/velodrop/Velodrop";

// org.freedesktop.Application: Activate, Open(uris, platform_data), ActivateAction.
class TApplicationService final : public QDBusVirtualObject {
public:
    using QDBusVirtualObject::QDBusVirtualObject;
    std::function<void()> OnActivate;               // raise the window
    std::function<void(const QStringList&)> OnOpen; // download these
    // ActivateAction("add-download", [JSON]): a browser's download; why it is refused, or
    // empty.
    std::function<QString(const QJsonObject&)> OnAddDownload;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
};

// Adds a download a browser handed over ({"url", "referrer", "cookies", "userAgent",
// "filename"}; "ask": true when the user wants to choose where it goes, which the caller
// answers) to the list; why it is refused, or empty.
QString AddBrowserDownload(class TDownloadList& list, const QJsonObject& download);
// What a browser's download asks beyond the list's settings (its referrer, cookies, agent and
// the browser's name for the file), into *options; why it is refused, or empty.
QString BrowserDownloadOptions(const QJsonObject& download, struct TEntryOptions* options);

// Serves the service under the application's path, then takes its name. False when there
// is no session bus or another process owns the name (the service is withdrawn then).
bool ServeApplication(TApplicationService* service);

enum class THandOver {
    NoBus,     // no session bus: run alone
    NoOwner,   // nobody owns the name: this process should
    Delivered, // the running instance took the addresses (or was raised)
    Failed,    // an owner that did not answer in time
};
// Hands the addresses to the instance that owns the name (Open), or raises it (Activate)
// when there are none.
THandOver HandOverToRunning(const QStringList& urls, int timeoutMs = 2000);
