// velodrop-get: downloads each URL into a folder with the download component, resuming a
// partial file, for scripts and for measuring the engine.
#include "BSCB.h"
#include "Digests.h"
#include "FileNames.h"
#include "ProgressLine.h"
#include "StatusTexts.h"
#include "UrlDownload.h"
#include "filedigest.h"
#include "requestsecrets.h"
#include "wininet.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

std::atomic<bool> gInterrupted{false};

void OnSignal(int) {
    gInterrupted = true;
}

struct TOptions {
    QString Folder;
    QString Method;
    QString Data;
    QString UploadFile;
    QStringList Headers;
    QString User;
    QString Password;
    int64_t RangeBegin = 0;
    int64_t RangeEnd = 0;
    int TimeOut = 0;
    QString ProxyHost;
    int ProxyPort = 0;
    QString Checksum;
    bool Insecure = false;
    bool ToStdout = false;
    bool Quiet = false;
};

// Reads a password from the terminal without echoing it.
QString AskPassword(const QString& user) {
    std::fprintf(stderr, "Password for %s: ", user.toLocal8Bit().constData());
    termios old{};
    const bool terminal = tcgetattr(STDIN_FILENO, &old) == 0;
    if (terminal) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    char buffer[1024] = {};
    const bool read = std::fgets(buffer, sizeof(buffer), stdin) != nullptr;
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fprintf(stderr, "\n");
    QString password = read ? QString::fromLocal8Bit(buffer) : QString();
    while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    return password;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

void Configure(TUrlDownload& d, const TOptions& o) {
    // To standard output the data only pass through OnData; nothing is stored.
    d.SetDownloadMethod(o.ToStdout ? dlStream : dlFile);
    // Synchronous bindings: each download runs inside its Download call.
    d.SetOptions({TBindInfoOption::GetNewestVersion, TBindInfoOption::NoWriteCache,
                  TBindInfoOption::PullData});
    d.SetDownloadDir(o.Folder);
    const QString method = o.Method.toUpper();
    if (method.isEmpty() || method == QLatin1String("GET")) {
        d.SetMethod(o.Data.isEmpty() ? TBindVerbOption::Get : TBindVerbOption::Post);
    } else if (method == QLatin1String("POST")) {
        d.SetMethod(TBindVerbOption::Post);
    } else if (method == QLatin1String("PUT")) {
        d.SetMethod(TBindVerbOption::Put);
    } else {
        d.SetMethod(TBindVerbOption::Custom);
        d.SetCustomVerb(o.Method);
    }
    d.SetPostData(o.Data);
    d.SetPutFileName(o.UploadFile);
    for (const QString& h : o.Headers)
        d.AdditionalHeader().Add(h);
    d.SetUserName(o.User);
    d.SetPassword(o.Password);
    d.Range().SetRangeBegin(o.RangeBegin);
    d.Range().SetRangeEnd(o.RangeEnd);
    d.SetTimeOut(o.TimeOut);
    d.SetChecksum(o.Checksum);
    d.SetUserAgent(QStringLiteral("velodrop-get/") + QCoreApplication::applicationVersion());
    if (!o.ProxyHost.isEmpty()) {
        d.ProxySettings().SetAutoLoadProxy(true);
        d.ProxySettings().SetServer(o.ProxyHost);
        d.ProxySettings().SetPort(o.ProxyPort);
    }
    d.Loaded(); // takes the agent text and applies the proxy
}

// Downloads one URL; true on success.
bool Fetch(const QString& url, const TOptions& o, TProgressLine& line) {
    TUrlDownload d;
    Configure(d, o);
    const QString shown = UrlWithoutPassword(url); // every line names the URL so
    bool completed = false;
    HRESULT result = E_FAIL;
    QString savedAs, errorText, lastStatus;
    uint32_t responseCode = 0;
    d.OnProgress = [&](TBSCB*, uint64_t done, uint64_t total, uint32_t code, const QString&,
                       const QString&, const QString&, const QString& speed,
                       const QString& remaining, const QString& status) {
        lastStatus = status;
        if (code == BINDSTATUS_DOWNLOADINGDATA)
            line.Update(done, total, speed, remaining);
    };
    d.OnErrorText = [&](TBSCB*, const QString& text) { errorText = text; };
    if (o.Insecure) // asked for on the command line, for this run only
        d.OnSecurityProblem = [](TBSCB*, uint32_t) -> HRESULT { return S_OK; };
    bool writeFailed = false;
    if (o.ToStdout)
        d.OnData = [&](TBSCB* job, uint8_t*& buffer, uint32_t& length) {
            // A refusal's page is no data of the resource.
            if (job->ResponseCode() >= 400)
                return;
            // Straight to the descriptor: the blocks are large, a stdio buffer would only add
            // a copy.
            if (length > 0 && !writeFailed && !WriteAll(STDOUT_FILENO, buffer, length)) {
                writeFailed = true;
                d.CancelNow();
            }
        };
    d.OnResume = [&](TBSCB*, const QString& name, uint32_t&) {
        if (!o.Quiet)
            line.Say(QStringLiteral("%1: resuming %2 at %3")
                         .arg(shown, name,
                              HumanSize(QFileInfo(JoinPath(d.DownloadDir(), name)).size())));
    };
    d.OnComplete = [&](TBSCB* job, TStream*, HRESULT hr) {
        completed = true;
        result = hr;
        savedAs = JoinPath(d.DownloadDir(), job->Info().FileName);
        responseCode = job->ResponseCode();
    };
    QTimer interrupt;
    QObject::connect(&interrupt, &QTimer::timeout, [&] {
        if (gInterrupted)
            d.Cancel();
    });
    interrupt.start(100);

    d.Download(url);
    line.Finish();
    if (writeFailed) {
        line.Say(QStringLiteral("velodrop-get: %1: the output cannot be written").arg(shown));
        return false;
    }
    if (completed && result == S_OK) {
        if (!o.Quiet && !o.ToStdout)
            line.Say(QStringLiteral("%1: saved %2").arg(shown, savedAs));
        return true;
    }
    // A refusal of the server says more than the abort it caused.
    const QString reason = responseCode >= 400
                               ? QStringLiteral("HTTP %1 %2")
                                     .arg(responseCode)
                                     .arg(ResponseCodeToText(static_cast<int32_t>(responseCode)))
                           : !errorText.isEmpty() ? errorText
                           : completed            ? ErrorCodeToText(result)
                                                  : lastStatus;
    line.Say(QStringLiteral("velodrop-get: %1: %2").arg(shown, reason));
    return false;
}

bool ParseRange(const QString& text, int64_t* begin, int64_t* end) {
    const QStringList parts = text.split(QLatin1Char('-'));
    bool ok = parts.size() <= 2;
    *begin = ok ? parts[0].toLongLong(&ok) : 0;
    *end = 0;
    if (ok && parts.size() == 2 && !parts[1].isEmpty())
        *end = parts[1].toLongLong(&ok);
    return ok && *begin >= 0 && *end >= 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velodrop-get"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.3.0.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Downloads each URL into a folder, resuming a partial file."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("what to download"),
                                 QStringLiteral("URL..."));
    const QCommandLineOption dir({"d", "dir"}, "Folder for the files (default: the current one).",
                                 "folder", ".");
    const QCommandLineOption method({"X", "method"}, "Request verb: GET, POST, PUT or another.",
                                    "verb");
    const QCommandLineOption data("data", "Text sent as the request body (POST unless -X says).",
                                  "text");
    const QCommandLineOption upload({"T", "upload-file"}, "File sent as the request body.", "file");
    const QCommandLineOption header({"H", "header"}, "Extra request header line (repeatable).",
                                    "line");
    const QCommandLineOption user({"u", "user"},
                                  "Credentials for a server that asks; without a password it is "
                                  "asked for on the terminal.",
                                  "user[:password]");
    const QCommandLineOption range(
        {"r", "range"}, "Byte range for a download without a target name.", "begin[-end]");
    const QCommandLineOption timeout({"t", "timeout"},
                                     "End a transfer that stalls this many milliseconds.", "ms");
    const QCommandLineOption proxy("proxy", "Send the requests through this HTTP proxy.",
                                   "host:port");
    const QCommandLineOption output({"o", "output"}, "With -, write the data to standard output.",
                                    "-");
    const QCommandLineOption quiet({"q", "quiet"}, "Print only failures.");
    const QCommandLineOption checksum("checksum",
                                      "Fail unless the saved file has this digest (sha-256 or "
                                      "sha-512, in hex).",
                                      "algorithm=hex");
    const QCommandLineOption cacert("cacert", "Trust the certificate authorities in this file.",
                                    "file");
    const QCommandLineOption capath("capath", "Trust the certificate authorities in this folder.",
                                    "folder");
    const QCommandLineOption insecure({"k", "insecure"},
                                      "Do not check server certificates (this run only).");
    parser.addOptions({dir, method, data, upload, header, user, range, timeout, proxy, output,
                       quiet, checksum, cacert, capath, insecure});
    parser.process(app);

    const QStringList urls = parser.positionalArguments();
    if (urls.isEmpty()) {
        std::fprintf(stderr, "%s", parser.helpText().toLocal8Bit().constData());
        return 2;
    }
    TOptions o;
    o.Folder = QDir(parser.value(dir)).absolutePath();
    o.Method = parser.value(method);
    o.Data = parser.value(data);
    o.UploadFile = parser.value(upload);
    o.Headers = parser.values(header);
    o.Quiet = parser.isSet(quiet);
    if (parser.isSet(output)) {
        if (parser.value(output) != QLatin1String("-")) {
            std::fprintf(stderr, "velodrop-get: -o takes - (standard output) only\n");
            return 2;
        }
        o.ToStdout = true;
    }
    if (parser.isSet(checksum)) {
        o.Checksum = parser.value(checksum);
        QString algorithm;
        QByteArray value;
        if (!ParseUserDigest(o.Checksum, &algorithm, &value) || !TFileDigest::Knows(algorithm)) {
            std::fprintf(stderr, "velodrop-get: a checksum is sha-256=HEX or sha-512=HEX\n");
            return 2;
        }
        if (urls.size() != 1 || o.ToStdout) {
            std::fprintf(stderr, "velodrop-get: --checksum takes one URL saved to a file\n");
            return 2;
        }
    }
    if (parser.isSet(user)) {
        const QString u = parser.value(user);
        const qsizetype colon = u.indexOf(QLatin1Char(':'));
        o.User = colon < 0 ? u : u.left(colon);
        o.Password =
            colon < 0 ? (isatty(STDIN_FILENO) ? AskPassword(o.User) : QString()) : u.mid(colon + 1);
    }
    if (parser.isSet(range) && !ParseRange(parser.value(range), &o.RangeBegin, &o.RangeEnd)) {
        std::fprintf(stderr, "velodrop-get: a range is begin or begin-end in bytes\n");
        return 2;
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        o.TimeOut = parser.value(timeout).toInt(&ok);
        if (!ok || o.TimeOut < 0) {
            std::fprintf(stderr, "velodrop-get: the time-out is a count of milliseconds\n");
            return 2;
        }
    }
    if (parser.isSet(proxy)) {
        const QString p = parser.value(proxy);
        const qsizetype colon = p.lastIndexOf(QLatin1Char(':'));
        bool ok = colon > 0;
        o.ProxyHost = p.left(colon);
        o.ProxyPort = ok ? p.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || o.ProxyPort <= 0 || o.ProxyPort > 65535) {
            std::fprintf(stderr, "velodrop-get: a proxy is host:port\n");
            return 2;
        }
    }
    for (const QCommandLineOption* trust : {&cacert, &capath}) {
        const QString path = parser.value(*trust);
        const QFileInfo info(path);
        if (parser.isSet(*trust) && !(trust == &cacert ? info.isFile() : info.isDir())) {
            std::fprintf(stderr, "velodrop-get: no %s %s\n", trust == &cacert ? "file" : "folder",
                         path.toLocal8Bit().constData());
            return 2;
        }
    }
    const auto absolute = [&](const QCommandLineOption& option) {
        return parser.isSet(option) ? QFileInfo(parser.value(option)).absoluteFilePath()
                                    : QString();
    };
    SetCertificateAuthorities(absolute(cacert), absolute(capath));
    o.Insecure = parser.isSet(insecure);
    if (o.Insecure)
        std::fprintf(stderr, "velodrop-get: --insecure: server certificates are not checked\n");
    if (!QDir(o.Folder).exists()) {
        std::fprintf(stderr, "velodrop-get: no folder %s\n", o.Folder.toLocal8Bit().constData());
        return 2;
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    TProgressLine line(stderr, o.Quiet);
    bool allOk = true;
    for (const QString& url : urls) {
        if (gInterrupted)
            break;
        allOk = Fetch(url, o, line) && allOk;
    }
    if (gInterrupted)
        return 130;
    return allOk ? 0 : 1;
}
