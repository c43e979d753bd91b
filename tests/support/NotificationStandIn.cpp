// notification-standin FILE: the desktop's notification service for a test's private
// session bus. Each Notify call becomes a line of FILE (summary, body and the actions,
// separated by tabs); "READY" is printed once the name is owned; it ends when its standard
// input closes.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

class TStandIn final : public QDBusVirtualObject {
public:
    explicit TStandIn(const QString& path) : FFile(path) {
        FFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    }
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.member() == QLatin1String("GetCapabilities")) {
            // As the desktops' own services: the body is read as markup.
            c.send(m.createReply(QStringList{QStringLiteral("actions"), QStringLiteral("body"),
                                             QStringLiteral("body-markup")}));
            return true;
        }
        if (m.member() != QLatin1String("Notify") || m.arguments().size() < 8)
            return false;
        const QList<QVariant> a = m.arguments();
        const QString line = a.at(3).toString() + QLatin1Char('\t') + a.at(4).toString() +
                             QLatin1Char('\t') + a.at(5).toStringList().join(QLatin1Char('|')) +
                             QLatin1Char('\n');
        FFile.write(line.toUtf8());
        c.send(m.createReply(QVariant::fromValue(++FNext)));
        return true;
    }

private:
    QFile FFile;
    uint FNext = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    TStandIn standIn(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &standIn) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
        return 1;
    std::printf("READY\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
