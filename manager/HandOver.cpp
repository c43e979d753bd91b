#include "HandOver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace {

constexpr char kInterface[] = "org.freedesktop.Application";

} // namespace

QString TApplicationService::introspect(const QString&) const {
    return QStringLiteral("<interface name=\"org.freedesktop.Application\">"
                          "<method name=\"Activate\">"
                          "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
                          "<method name=\"Open\">"
                          "<arg type=\"as\" name=\"uris\" direction=\"in\"/>"
                          "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
                          "<method name=\"ActivateAction\">"
                          "<arg type=\"s\" name=\"action_name\" direction=\"in\"/>"
                          "<arg type=\"av\" name=\"parameter\" direction=\"in\"/>"
                          "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
                          "</interface>");
}

bool TApplicationService::handleMessage(const QDBusMessage& message,
                                        const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage ||
        (!message.interface().isEmpty() && message.interface() != QLatin1String(kInterface)))
        return false;
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (member == QLatin1String("Open") && message.signature() == QLatin1String("asa{sv}")) {
        connection.send(message.createReply());
        if (OnOpen)
            OnOpen(args.at(0).toStringList());
        return true;
    }
    if (member == QLatin1String("Activate") && message.signature() == QLatin1String("a{sv}")) {
        connection.send(message.createReply());
        if (OnActivate)
            OnActivate();
        return true;
    }
    if (member == QLatin1String("ActivateAction")) {
        // The desktop file names no actions.
        connection.send(
            message.createErrorReply(QDBusError::NotSupported, QStringLiteral("no such action")));
        return true;
    }
    connection.send(message.createErrorReply(
        QDBusError::UnknownMethod, QStringLiteral("no method %1 of that signature").arg(member)));
    return true;
}

bool ServeApplication(TApplicationService* service) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The object first: a call that comes as soon as the name is ours finds it.
    if (!bus.registerVirtualObject(QLatin1String(kApplicationPath), service))
        return false;
    if (!bus.registerService(QLatin1String(kApplicationId))) {
        bus.unregisterObject(QLatin1String(kApplicationPath));
        return false;
    }
    return true;
}

THandOver HandOverToRunning(const QStringList& urls, int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return THandOver::NoBus;
    if (!bus.interface()->isServiceRegistered(QLatin1String(kApplicationId)).value())
        return THandOver::NoOwner;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kApplicationId), QLatin1String(kApplicationPath), QLatin1String(kInterface),
        urls.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (urls.isEmpty())
        call << QVariantMap();
    else
        call << urls << QVariantMap();
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return THandOver::Delivered;
    // The owner ended between the look and the call: nobody is there to take them.
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        !bus.interface()->isServiceRegistered(QLatin1String(kApplicationId)).value())
        return THandOver::NoOwner;
    return THandOver::Failed;
}
