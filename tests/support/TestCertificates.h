// A private certificate authority and a server certificate for 127.0.0.1 and localhost
// signed by it, made with the openssl command in a temporary folder.
#pragma once

#include <QString>
#include <QTemporaryDir>

class TTestCertificates {
public:
    TTestCertificates();
    bool Made() const { return FMade; }
    QString CaFile() const { return FDir.filePath("ca.pem"); }
    // A folder that holds the authority under its hash name, as c_rehash leaves one.
    QString CaFolder() const { return FDir.filePath("cas"); }
    QString ServerCertificate() const { return FDir.filePath("server.pem"); }
    QString ServerKey() const { return FDir.filePath("server.key"); }

private:
    QTemporaryDir FDir;
    bool FMade = false;
};
