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
    QString CaFile;
    QString CaPath;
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

// The command line's options, as the parser knows them.
struct TOptionSet {
    QCommandLineOption Dir{
        {"d", "dir"}, "Folder for the files (default: the current one).", "folder", "."};
    QCommandLineOption Method{{"X", "method"}, "Request verb: GET, POST, PUT or another.", "verb"};
    QCommandLineOption Data{"data", "Text sent as the request body (POST unless -X says).", "text"};
    QCommandLineOption Upload{{"T", "upload-file"}, "File sent as the request body.", "file"};
    QCommandLineOption Header{{"H", "header"}, "Extra request header line (repeatable).", "line"};
    QCommandLineOption User{{"u", "user"},
                            "Credentials for a server that asks; without a password it is asked "
                            "for on the terminal.",
                            "user[:password]"};
    QCommandLineOption Range{
        {"r", "range"}, "Byte range for a download without a target name.", "begin[-end]"};
    QCommandLineOption TimeOut{
        {"t", "timeout"}, "End a transfer that stalls this many milliseconds.", "ms"};
    QCommandLineOption Proxy{"proxy", "Send the requests through this HTTP proxy.", "host:port"};
    QCommandLineOption Output{{"o", "output"}, "With -, write the data to standard output.", "-"};
    QCommandLineOption Quiet{{"q", "quiet"}, "Print only failures."};
    QCommandLineOption Checksum{"checksum",
                                "Fail unless the saved file has this digest (sha-256 or sha-512, "
                                "in hex).",
                                "algorithm=hex"};
    QCommandLineOption CaCert{"cacert", "Trust the certificate authorities in this file.", "file"};
    QCommandLineOption CaPath{"capath", "Trust the certificate authorities in this folder.",
                              "folder"};
    QCommandLineOption Insecure{{"k", "insecure"},
                                "Do not check server certificates (this run only)."};

    QList<QCommandLineOption> All() const {
        return {Dir,   Method, Data,  Upload,   Header, User,   Range,   TimeOut,
                Proxy, Output, Quiet, Checksum, CaCert, CaPath, Insecure};
    }
};

// Reads the options into o; empty when they are right, else what is wrong with them.
QString ReadOptions(const QCommandLineParser& parser, const TOptionSet& set, int urlCount,
                    TOptions* o) {
    o->Folder = QDir(parser.value(set.Dir)).absolutePath();
    o->Method = parser.value(set.Method);
    o->Data = parser.value(set.Data);
    o->UploadFile = parser.value(set.Upload);
    o->Headers = parser.values(set.Header);
    o->Quiet = parser.isSet(set.Quiet);
    o->Insecure = parser.isSet(set.Insecure);
    if (parser.isSet(set.Output)) {
        if (parser.value(set.Output) != QLatin1String("-"))
            return QStringLiteral("-o takes - (standard output) only");
        o->ToStdout = true;
    }
    if (parser.isSet(set.Checksum)) {
        o->Checksum = parser.value(set.Checksum);
        QString algorithm;
        QByteArray value;
        if (!ParseUserDigest(o->Checksum, &algorithm, &value) || !TFileDigest::Knows(algorithm))
            return QStringLiteral("a checksum is sha-256=HEX or sha-512=HEX");
        if (urlCount != 1 || o->ToStdout)
            return QStringLiteral("--checksum takes one URL saved to a file");
    }
    if (parser.isSet(set.User)) {
        const QString u = parser.value(set.User);
        const qsizetype colon = u.indexOf(QLatin1Char(':'));
        o->User = colon < 0 ? u : u.left(colon);
        o->Password = colon < 0 ? (isatty(STDIN_FILENO) ? AskPassword(o->User) : QString())
                                : u.mid(colon + 1);
    }
    if (parser.isSet(set.Range) &&
        !ParseRange(parser.value(set.Range), &o->RangeBegin, &o->RangeEnd))
        return QStringLiteral("a range is begin or begin-end in bytes");
    if (parser.isSet(set.TimeOut)) {
        bool ok = false;
        o->TimeOut = parser.value(set.TimeOut).toInt(&ok);
        if (!ok || o->TimeOut < 0)
            return QStringLiteral("the time-out is a count of milliseconds");
    }
    if (parser.isSet(set.Proxy)) {
        const QString p = parser.value(set.Proxy);
        const qsizetype colon = p.lastIndexOf(QLatin1Char(':'));
        bool ok = colon > 0;
        o->ProxyHost = p.left(colon);
        o->ProxyPort = ok ? p.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || o->ProxyPort <= 0 || o->ProxyPort > 65535)
            return QStringLiteral("a proxy is host:port");
    }
    if (parser.isSet(set.CaCert)) {
        o->CaFile = QFileInfo(parser.value(set.CaCert)).absoluteFilePath();
        if (!QFileInfo(o->CaFile).isFile())
            return QStringLiteral("no file ") + parser.value(set.CaCert);
    }
    if (parser.isSet(set.CaPath)) {
        o->CaPath = QFileInfo(parser.value(set.CaPath)).absoluteFilePath();
        if (!QFileInfo(o->CaPath).isDir())
            return QStringLiteral("no folder ") + parser.value(set.CaPath);
    }
    if (!QDir(o->Folder).exists())
        return QStringLiteral("no folder ") + o->Folder;
    return QString();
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
    const TOptionSet set;
    parser.addOptions(set.All());
    parser.process(app);

    const QStringList urls = parser.positionalArguments();
    if (urls.isEmpty()) {
        std::fprintf(stderr, "%s", parser.helpText().toLocal8Bit().constData());
        return 2;
    }
    TOptions o;
    const QString wrong = ReadOptions(parser, set, int(urls.size()), &o);
    if (!wrong.isEmpty()) {
        std::fprintf(stderr, "velodrop-get: %s\n", wrong.toLocal8Bit().constData());
        return 2;
    }
    SetCertificateAuthorities(o.CaFile, o.CaPath);
    if (o.Insecure)
        std::fprintf(stderr, "velodrop-get: --insecure: server certificates are not checked\n");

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
