/*
 * Runs both ends of a hand-over between instances of the program on the D-Bus session bus. The
 * serving end registers an object and then the bus name, decodes each call's arguments and runs
 * the callbacks set on the service. The sending end looks for an owner of the name and passes it
 * the addresses, or a plain activation when there are none, waiting a limited time for the reply.
 * A browser's download arrives as JSON in an action call; helpers turn such an object into entry
 * options and add it to a list, with an empty string for success and a reason for refusal.
 */
#include "HandOver.h"

#include "DownloadList.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QJsonDocument>
#include <QVariantMap>

namespace {

constexpr char kInterface[] = "org.freedesktop.Application";

} // namespace

// The argument types given here have to agree with the signatures handleMessage compares against,
// or callers that go by this text are turned away.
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

// False leaves the message to Qt, which is how calls to other interfaces get handled. Before each
// return of true a reply or an error has been sent, so the caller does not wait in vain. D-Bus
// lets a call omit its interface, hence the test for an empty one.
bool TApplicationService::handleMessage(const QDBusMessage& message,
                                        const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage ||
        (!message.interface().isEmpty() && message.interface() != QLatin1String(kInterface)))
        return false;
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (member == QLatin1String("Open") && message.signature() == QLatin1String("asa{sv}")) {
        // The reply goes out before the callback, so a caller that blocks on it is not held up by
        // what the callback does. ActivateAction cannot do this: its reply depends on the
        // callback's answer.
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
    if (member == QLatin1String("ActivateAction") &&
        message.signature() == QLatin1String("sava{sv}")) {
        // "add-download": one download a browser hands over, its parameter the JSON of it.
        QString json;
        const QVariant parameters = args.at(1);
        // The array of variants may come still packed as a QDBusArgument or already unpacked as a
        // list. Both branches take the first element only, and an empty array leaves json empty,
        // which fails to parse below.
        if (parameters.canConvert<QDBusArgument>()) {
            const QDBusArgument array = parameters.value<QDBusArgument>();
            array.beginArray();
            if (!array.atEnd()) {
                QDBusVariant first;
                array >> first;
                json = first.variant().toString();
            }
            array.endArray();
        } else if (const QVariantList list = parameters.toList(); !list.isEmpty()) {
            const QVariant first = list.first();
            json = first.canConvert<QDBusVariant>()
                       ? first.value<QDBusVariant>().variant().toString()
                       : first.toString();
        }
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &parse);
        // The action's name is judged before the JSON, so an unknown action is answered with
        // NotSupported even when its parameter does not parse.
        if (args.at(0).toString() != QLatin1String("add-download") || !OnAddDownload) {
            connection.send(message.createErrorReply(QDBusError::NotSupported,
                                                     QStringLiteral("no such action")));
        } else if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            connection.send(message.createErrorReply(
                QDBusError::InvalidArgs, QStringLiteral("the download is not a JSON object")));
        } else if (const QString why = OnAddDownload(doc.object()); !why.isEmpty()) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, why));
        } else {
            connection.send(message.createReply());
        }
        return true;
    }
    // A known method with the wrong arguments ends here too, such as an Open with the addresses
    // but no platform data.
    connection.send(message.createErrorReply(
        QDBusError::UnknownMethod, QStringLiteral("no method %1 of that signature").arg(member)));
    return true;
}

QString AddBrowserDownload(TDownloadList& list, const QJsonObject& given) {
    const QString url = given.value(QStringLiteral("url")).toString().trimmed();
    TEntryOptions options;
    // Options are checked before the list is touched, so a refused header adds nothing.
    if (const QString why = BrowserDownloadOptions(given, &options); !why.isEmpty())
        return why;
    QString why;
    // An id of 0 means the list refused the download, and the reason is then what Add wrote to
    // why.
    return list.Add(url, options, QString(), false, &why) != 0 ? QString() : why;
}

// All checks come before the first write, so *out is untouched when a reason is returned. The
// address is not looked at here; AddBrowserDownload reads it itself.
QString BrowserDownloadOptions(const QJsonObject& given, TEntryOptions* out) {
    TEntryOptions& options = *out;
    // What the browser knows of the download, for the download only: in memory, never
    // written down; libcurl gives a Cookie line of ours to no other host a redirect names.
    const auto line = [](const QString& text) {
        // A line break inside a value would end its header and start another one in the request.
        return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'));
    };
    // A missing key, or a value that is not a string, reads as empty and so adds no header.
    const QString referrer = given.value(QStringLiteral("referrer")).toString();
    const QString cookies = given.value(QStringLiteral("cookies")).toString();
    const QString agent = given.value(QStringLiteral("userAgent")).toString();
    if (!line(referrer) || !line(cookies) || !line(agent))
        return QStringLiteral("a header of the download spans lines");
    if (!referrer.isEmpty())
        options.Headers << QStringLiteral("Referer: ") + referrer;
    if (!cookies.isEmpty())
        options.Headers << QStringLiteral("Cookie: ") + cookies;
    options.UserAgent = agent;
    // The browser's name for the file, without any folder it may carry.
    const QString name = QFileInfo(given.value(QStringLiteral("filename")).toString()).fileName();
    // "a/report.pdf" gives "report.pdf". A name that starts with a dot, such as ".." or
    // ".profile", is ignored, and options.Name stays as it was.
    if (!name.isEmpty() && !name.startsWith(QLatin1Char('.')))
        options.Name = name;
    return QString();
}

bool ServeApplication(TApplicationService* service) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The object first: a call that comes as soon as the name is ours finds it.
    if (!bus.registerVirtualObject(QLatin1String(kApplicationPath), service))
        return false;
    if (!bus.registerService(QLatin1String(kApplicationId))) {
        // Without the name this process is not the serving one, so the object registered above is
        // taken back.
        bus.unregisterObject(QLatin1String(kApplicationPath));
        return false;
    }
    return true;
}

THandOver HandOverToRunning(const QStringList& urls, int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return THandOver::NoBus;
    // Asked first because a call to a name without an owner can make the bus start a program for
    // it, where the caller should learn that it is to serve itself.
    if (!bus.interface()->isServiceRegistered(QLatin1String(kApplicationId)).value())
        return THandOver::NoOwner;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kApplicationId), QLatin1String(kApplicationPath), QLatin1String(kInterface),
        urls.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    // The arguments must marshal to the signatures the serving side expects: "a{sv}" for Activate
    // and "asa{sv}" for Open.
    if (urls.isEmpty())
        call << QVariantMap();
    else
        call << urls << QVariantMap();
    // Blocks the calling thread until the reply comes or timeoutMs has passed.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return THandOver::Delivered;
    // The owner ended between the look and the call: nobody is there to take them.
    const QString error = reply.errorName();
    // An owner that quits while the call is pending may show up as some other error, so the name
    // is looked up once more. Failed is left for an owner that is still there.
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        !bus.interface()->isServiceRegistered(QLatin1String(kApplicationId)).value())
        return THandOver::NoOwner;
    return THandOver::Failed;
}
