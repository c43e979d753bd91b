/*
 * Loads the [Rpc] settings of the remote endpoint from an ini file, supplies a secret where the
 * file has none, and names the reason why settings may not be used. ReadRpcSettings only reads, so
 * its result can carry an empty secret. MakeRpcSecret then fills that secret into the same struct
 * and into the file, and RpcSettingsRefusal turns down a struct whose secret is still empty. The
 * check therefore belongs after the other two and after any later change to the struct.
 */
#include "RpcSettings.h"

#include "inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

const QString kRpc = QStringLiteral("Rpc");

// "a;b;c" as a list; blanks dropped.
QStringList ListOf(const QString& text) {
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (const QString item = part.trimmed(); !item.isEmpty())
            out << item;
    return out;
}

} // namespace

QString NewRpcSecret() {
    QByteArray bytes(32, '\0');
    // The generator fills whole quint32 values between the two pointers, so the byte count must
    // stay a multiple of four: 32 bytes are 8 values.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    // Without the trailing "=" the 32 bytes become 43 characters.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

TRpcSettings ReadRpcSettings(const QString& settingsFile) {
    const TIniFile ini(settingsFile);
    TRpcSettings s;
    s.Enabled = ini.ReadInteger(kRpc, QStringLiteral("Enabled"), 0) != 0;
    const int port = ini.ReadInteger(kRpc, QStringLiteral("Port"), 6800);
    // The range is checked on the int, before narrowing: 70000 cast at once would become port
    // 4464, while here it falls back to 6800, as 0 does.
    s.Port = port > 0 && port < 65536 ? uint16_t(port) : uint16_t(6800);
    s.Secret = ini.ReadString(kRpc, QStringLiteral("Secret"), QString());
    s.ListenAll = ini.ReadInteger(kRpc, QStringLiteral("ListenAll"), 0) != 0;
    s.AllowOrigins = ListOf(ini.ReadString(kRpc, QStringLiteral("AllowOrigin"), QString()));
    s.Folders = ListOf(ini.ReadString(kRpc, QStringLiteral("Folders"), QString()));
    s.Hosts = ListOf(ini.ReadString(kRpc, QStringLiteral("Hosts"), QString()));
    s.Certificate = ini.ReadString(kRpc, QStringLiteral("Certificate"), QString());
    s.PrivateKey = ini.ReadString(kRpc, QStringLiteral("PrivateKey"), QString());
    return s;
}

bool MakeRpcSecret(const QString& settingsFile, TRpcSettings& s, QString* error) {
    // A secret that is already there is kept, so callers that know it go on working after a
    // restart.
    if (s.Secret.isEmpty()) {
        s.Secret = NewRpcSecret();
        QDir().mkpath(QFileInfo(settingsFile).path());
        TIniFile out(settingsFile);
        if (!out.WriteString(kRpc, QStringLiteral("Secret"), s.Secret)) {
            if (error)
                *error = out.LastError();
            return false;
        }
    }
    // The file holds the secret: for its owner's eyes only.
    QFile::setPermissions(settingsFile, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

QString RpcSettingsRefusal(const TRpcSettings& s) {
    if (s.Secret.isEmpty())
        return QCoreApplication::translate("TRpcSettings", "the endpoint has no secret");
    if (s.ListenAll && (s.Certificate.isEmpty() || s.PrivateKey.isEmpty()))
        return QCoreApplication::translate(
            "TRpcSettings", "every address of the machine is served only over TLS: give "
                            "--rpc-certificate and --rpc-private-key");
    for (const QString& origin : s.AllowOrigins)
        if (origin == QLatin1String("*") || origin.trimmed().isEmpty())
            return QCoreApplication::translate("TRpcSettings",
                                               "an allowed origin names one site, never *");
    return QString();
}
