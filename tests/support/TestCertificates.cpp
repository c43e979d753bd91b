/*
 * Runs openssl step by step, with later steps reading files that earlier ones left in the
 * temporary folder: the authority's key and certificate, the server's key and request, then the
 * signed server certificate. The && chain stops at the first failure. FMade ends up true only when
 * the hashed copy of the authority is in place too, so callers must ask Made() before they use a
 * path.
 */
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// Runs openssl; its standard output, or a null array when it fails.
QByteArray OpenSsl(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray();
    const QByteArray out = p.readAllStandardOutput();
    // Runs that write with -out can succeed and print nothing; callers tell failure by isNull(),
    // so an empty success becomes "ok".
    return out.isEmpty() ? QByteArray("ok") : out;
}

} // namespace

TTestCertificates::TTestCertificates() {
    const auto file = [this](const char* name) { return FDir.filePath(QString::fromLatin1(name)); };
    QFile extensions(file("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return;
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    extensions.close();
    const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    FMade = !OpenSsl(QStringList{"req", "-x509"} + key +
                     QStringList{"-keyout", file("ca.key"), "-out", file("ca.pem"), "-days", "2",
                                 "-subj", "/CN=Velodrop Test Authority", "-addext",
                                 "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"})
                 .isNull() &&
            !OpenSsl(QStringList{"req"} + key +
                     QStringList{"-keyout", file("server.key"), "-out", file("server.csr"), "-subj",
                                 "/CN=127.0.0.1"})
                 .isNull() &&
            !OpenSsl({"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey",
                      file("ca.key"), "-CAcreateserial", "-out", file("server.pem"), "-days", "2",
                      "-extfile", file("server.ext")})
                 .isNull();
    if (!FMade)
        return;
    const QByteArray hash = OpenSsl({"x509", "-hash", "-noout", "-in", file("ca.pem")}).trimmed();
    // OpenSSL finds an authority in a folder by its subject hash and a counter: hash 1a2b3c4d
    // means the file 1a2b3c4d.0.
    FMade = !hash.isEmpty() && QDir().mkdir(CaFolder()) &&
            QFile::copy(CaFile(), CaFolder() + "/" + QString::fromLatin1(hash) + ".0");
}
