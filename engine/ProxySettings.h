// TProxySettings: the proxy a download component puts into the process's Internet settings
// once it has been loaded, and takes out again when it is destroyed.
#pragma once

#include <QString>

#include <cstdint>

class TProxySettings {
public:
    bool AutoLoadProxy() const { return FAutoLoadProxy; }
    void SetAutoLoadProxy(bool v) { FAutoLoadProxy = v; }
    int32_t Port() const { return FPort; }
    void SetPort(int32_t v) { FPort = v; }
    const QString& Server() const { return FServer; }
    void SetServer(const QString& v) { FServer = v; }

    // Writes ProxyServer (for example "host:8080", or empty for none) into the Internet
    // settings of this process, for all its later transfers. Failures are not reported.
    void ApplyProxy(const QString& AgentName, const QString& ProxyServer);

private:
    bool FAutoLoadProxy = false;
    int32_t FPort = 0;
    QString FServer;
};
