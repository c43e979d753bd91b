/*
 * Fetches a server's TLS certificate over a throwaway connection and shows its details in a dialog
 * for the user to accept or refuse. ReadServerCertificate fills a plain TServerCertificate, which
 * the dialog's constructor turns into read-only rows. The two share no other state. The dialog
 * yields just accepted or rejected: it neither stores nor applies Pin, so that is left to its
 * caller.
 */
#include "CertificateForm.h"

#include "requestsecrets.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QUrl>
#include <QVBoxLayout>

TServerCertificate ReadServerCertificate(const QString& url, int timeoutMs) {
    TServerCertificate c;
    const QUrl u(url);
    c.Host = u.host();
    c.Origin = OriginOf(url);
    QSslSocket socket;
    // Only read: nothing is sent over a connection whose certificate is not trusted.
    QList<QSslError> problems;
    // Errors must be ignored from inside this signal, while the handshake is paused on them;
    // otherwise it fails and waitForEncrypted returns false for the very certificates to be shown.
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&](const QList<QSslError>& errors) {
        problems = errors;
        socket.ignoreSslErrors();
    });
    socket.connectToHostEncrypted(c.Host, quint16(u.port(443)));
    // Blocks the calling thread until the handshake ends or the time runs out.
    if (!socket.waitForEncrypted(timeoutMs)) {
        c.Why = socket.errorString();
        return c;
    }
    const QSslCertificate certificate = socket.peerCertificate();
    socket.abort();
    if (certificate.isNull()) {
        c.Why = QStringLiteral("no certificate");
        return c;
    }
    QStringList said;
    for (const QSslError& e : problems)
        said << e.errorString();
    c.Problem = said.join(QStringLiteral("; "));
    const QByteArray digest = certificate.digest(QCryptographicHash::Sha256).toHex().toUpper();
    // Two hex digits per byte, with a colon before each pair but the first: "AB12" becomes
    // "AB:12".
    for (qsizetype i = 0; i < digest.size(); i += 2)
        c.Fingerprint +=
            (i ? QStringLiteral(":") : QString()) + QString::fromLatin1(digest.mid(i, 2));
    // Hashes the public key, not the whole certificate as Fingerprint does, so a certificate
    // renewed with the same key keeps its pin.
    c.Pin = QStringLiteral("sha256//") +
            QString::fromLatin1(QCryptographicHash::hash(certificate.publicKey().toDer(),
                                                         QCryptographicHash::Sha256)
                                    .toBase64());
    c.Subject = certificate.subjectDisplayName();
    c.Issuer = certificate.issuerDisplayName();
    c.Expires = certificate.expiryDate().toString(Qt::ISODate);
    // Set last, so both early returns leave it false with Why filled.
    c.Read = true;
    return c;
}

TCertificateF::TCertificateF(const TServerCertificate& c, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Сертификат сервера — Velodrop"));
    const auto text = [this](const QString& s) {
        auto* label = new QLabel(s, this);
        label->setTextFormat(Qt::PlainText); // a certificate's names are no markup
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        return label;
    };
    auto* form = new QFormLayout;
    form->addRow(tr("Сервер:"), text(c.Origin));
    form->addRow(tr("Проблема:"), text(c.Problem));
    form->addRow(tr("Выдан:"), text(c.Subject));
    form->addRow(tr("Кем:"), text(c.Issuer));
    form->addRow(tr("Действует до:"), text(c.Expires));
    form->addRow(tr("Отпечаток SHA-256:"), text(c.Fingerprint));
    auto* note = text(tr("Проверить сертификат не удалось. Сравните отпечаток с тем, что даёт "
                         "владелец сервера. Принятый сертификат годится только для %1 и только "
                         "до конца сеанса.")
                          .arg(c.Origin));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* trust =
        buttons->addButton(tr("Доверять этому сертификату"), QDialogButtonBox::AcceptRole);
    // Without an explicit default, the button box would give that role to the accept button, and a
    // stray Enter would trust the certificate.
    buttons->button(QDialogButtonBox::Cancel)->setDefault(true);
    trust->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
}
