// The settings of the remote endpoint: [Rpc] of Options.ini, over which the command line's
// options go.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

struct TRpcSettings {
    bool Enabled = false;
    uint16_t Port = 6800;
    QString Secret;                  // never empty once read: one is made on the first start
    bool ListenAll = false;          // every address of the machine, only over TLS
    QStringList AllowOrigins;        // web pages that may call, besides the extensions' own
    QStringList Folders;             // folders besides the download folder that `dir` may name
    QStringList Hosts;               // names besides 127.0.0.1, localhost and [::1] a Host may give
    QString Certificate, PrivateKey; // PEM files, for TLS
};

// A new secret: 32 random bytes of the system's, base64url.
QString NewRpcSecret();

// Reads [Rpc] of the settings file.
TRpcSettings ReadRpcSettings(const QString& settingsFile);
// Makes a secret where there is none (32 random bytes, base64url) and writes it into the
// settings file, which is kept to its owner from then on; false and why when that cannot
// be done.
bool MakeRpcSecret(const QString& settingsFile, TRpcSettings& settings, QString* error);

// Why the endpoint may not be opened with these settings; empty when it may. Every address
// of the machine is only served over TLS.
QString RpcSettingsRefusal(const TRpcSettings& settings);
