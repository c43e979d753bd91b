// TCertificateF: the question a server's certificate asks when it cannot be checked (signed
// by no authority the system knows, for another name, out of date): the host, the problem
// and the certificate's SHA-256 fingerprint. Accepted, the certificate's key is taken for
// that origin, and only that key (a pin).
#pragma once

#include <QCoreApplication>
#include <QDialog>

struct TServerCertificate {
    bool Read = false; // false: it could not be read (Why says why)
    QString Why;
    QString Origin, Host;
    QString Problem;     // what the check says of it
    QString Fingerprint; // SHA-256 of the certificate, "AB:CD:..."
    QString Pin;         // "sha256//BASE64" of its public key, as libcurl pins one
    QString Subject, Issuer, Expires;
};

// Connects to the address's server and reads the certificate it shows, waiting at most
// timeoutMs.
TServerCertificate ReadServerCertificate(const QString& url, int timeoutMs = 5000);

class TCertificateF final : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(TCertificateF)

public:
    explicit TCertificateF(const TServerCertificate& certificate, QWidget* parent = nullptr);
};
