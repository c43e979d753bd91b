// velodrop-host: the browsers' native messaging host. Firefox and Chromium start it for the
// Velodrop extension and speak to it on its standard input and output: each message a
// 4-byte length in the machine's order, then that many bytes of UTF-8 JSON. A download it is
// given goes to the running Velodrop over the session bus (ActivateAction "add-download"),
// which the bus starts when it is not running.
#include "HandOver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// What a browser may send a host is bounded by the browser; what this host takes is 1 MiB.
constexpr uint32_t kMostMessage = 1 << 20;

bool ReadAll(void* into, size_t size) {
    return std::fread(into, 1, size, stdin) == size;
}

void Answer(const QJsonObject& answer) {
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    const auto length = uint32_t(bytes.size());
    std::fwrite(&length, sizeof length, 1, stdout);
    std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

QJsonObject Refusal(const QString& why) {
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}};
}

// Hands the download to Velodrop; why it did not take it, or empty.
QString HandOver(const QJsonObject& message) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QStringLiteral("no session bus: Velodrop cannot be reached");
    QJsonObject download;
    for (const char* key : {"url", "referrer", "cookies", "userAgent", "filename"})
        if (message.contains(QLatin1String(key)))
            download[QLatin1String(key)] = message.value(QLatin1String(key)).toString();
    // The user wants to choose where it goes: Velodrop asks.
    if (message.value(QStringLiteral("ask")).toBool())
        download[QStringLiteral("ask")] = true;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kApplicationId), QLatin1String(kApplicationPath),
        QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"));
    const QString json = QString::fromUtf8(QJsonDocument(download).toJson(QJsonDocument::Compact));
    call << QStringLiteral("add-download") << QVariant::fromValue(QVariantList{QVariant(json)})
         << QVariantMap();
    // The bus starts Velodrop when nobody owns its name; a first start takes a moment.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The browser passes the manifest's path or the extension's origin; both are the
    // browser's own to check, and nothing here depends on them.
    for (;;) {
        uint32_t length = 0;
        if (!ReadAll(&length, sizeof length))
            return 0; // the browser closed the pipe (or cut a length short): the end
        if (length > kMostMessage) {
            Answer(Refusal(QStringLiteral("a message over 1 MiB is refused")));
            return 1; // what follows cannot be found again
        }
        std::vector<char> bytes(length);
        if (length > 0 && !ReadAll(bytes.data(), length))
            return 1;
        if (length == 0) {
            Answer(Refusal(QStringLiteral("an empty message")));
            continue;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(QByteArrayView(bytes.data(), qsizetype(length)));
        if (utf8.hasError()) {
            Answer(Refusal(QStringLiteral("a message that is not UTF-8")));
            continue;
        }
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
        if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            Answer(Refusal(QStringLiteral("a message that is not a JSON object")));
            continue;
        }
        const QJsonObject message = doc.object();
        const QString type = message.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("ping")) {
            Answer(QJsonObject{{QStringLiteral("ok"), true},
                               {QStringLiteral("type"), QStringLiteral("pong")},
                               {QStringLiteral("version"), QStringLiteral(VELODROP_VERSION)}});
        } else if (type == QLatin1String("add")) {
            const QString why = HandOver(message);
            Answer(why.isEmpty() ? QJsonObject{{QStringLiteral("ok"), true}} : Refusal(why));
        } else {
            Answer(Refusal(QStringLiteral("unknown type: %1").arg(type.left(100))));
        }
    }
}
