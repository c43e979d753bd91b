// A server whose whole answer is the fuzzer's bytes, on a loopback socket this target serves
// itself: the engine's own job and transfer download from it into a fresh folder, once with
// the answer in one piece and once a byte at a time. Nothing may appear outside the folder,
// nothing but the target file and its mark inside it, and a download may end saved only when
// the answer's own framing (its Content-Length, the end of its chunks) was complete.
#include "UrlDownload.h"
#include "wininet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

// A listening socket on an ephemeral port of 127.0.0.1; -1 when there is none.
int Listen(int* port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(s);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return s;
}

// One connection: the request head is read, the answer sent, whole or a byte at a time, and
// the connection closed.
void Serve(int listener, const std::string& answer, bool bytewise) {
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1)
        return;
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        return;
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd in{c, POLLIN, 0};
        if (::poll(&in, 1, 5000) != 1)
            break;
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        head.append(buffer, size_t(n));
    }
    const size_t step = bytewise ? 1 : answer.size();
    for (size_t at = 0; at < answer.size(); at += step)
        if (::send(c, answer.data() + at, std::min(step, answer.size() - at), MSG_NOSIGNAL) <= 0)
            break;
    ::shutdown(c, SHUT_WR);
    ::close(c);
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether the answer's own framing says its final body came whole; none when the answer is
// not plain enough to tell (then the target checks nothing about it).
// Whether the text holds a CR or an LF that is not part of a CR LF.
bool HasBareLineBreak(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return true;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return true;
    }
    return false;
}

// Whether the text holds a control character other than a tab, CR or LF: a NUL or the like,
// which no header block may hold (RFC 9110, 5.5).
bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
    });
}

std::optional<bool> BodyComplete(const std::string& answer) {
    size_t at = 0;
    for (int responses = 0; responses < 16; ++responses) {
        const size_t end = answer.find("\r\n\r\n", at);
        const std::string block =
            answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Lines ended by a lone LF are HTTP too, but not plain enough to tell here. Nor is a
        // block with a NUL or another control byte: libcurl 7.88 stops reading a line that
        // begins with a NUL at that byte and drops the rest of that read, so where such a
        // block ends depends on how the network cut the bytes.
        if (HasBareLineBreak(block) || HasControl(block))
            return std::nullopt;
        if (end == std::string::npos)
            return false; // no whole header block: nothing can be whole
        const std::string head = answer.substr(at, end - at);
        const size_t body = end + 4;
        if (!StartsWith(head, "HTTP/1.1 ") && !StartsWith(head, "HTTP/1.0 "))
            return std::nullopt;
        const std::string code = head.substr(9, 3);
        if (code.size() != 3 || !std::isdigit(static_cast<unsigned char>(code[0])))
            return std::nullopt;
        if (code[0] == '1' && code != "101") { // an interim answer; the real one follows
            at = body;
            continue;
        }
        if (code == "204" || code == "304" || code[0] == '1')
            return true;
        std::optional<long long> length;
        bool chunked = false;
        size_t line = head.find("\r\n");
        while (line != std::string::npos) {
            const size_t next = head.find("\r\n", line + 2);
            const std::string field = Lower(head.substr(
                line + 2, next == std::string::npos ? std::string::npos : next - line - 2));
            line = next;
            if (field.empty() || field[0] == ' ' || field[0] == '\t')
                return std::nullopt; // folded or odd: not plain
            if (StartsWith(field, "content-length:")) {
                const std::string value = field.substr(15);
                char* stop = nullptr;
                const long long n = std::strtoll(value.c_str(), &stop, 10);
                if (length || n < 0 || value.find_first_not_of(" 0123456789") != std::string::npos)
                    return std::nullopt;
                length = n;
            } else if (StartsWith(field, "transfer-encoding:")) {
                const size_t first = field.find_first_not_of(' ', 18);
                const size_t last = field.find_last_not_of(' ');
                // Only a plain "chunked" is read here; any other coding is not plain.
                if (chunked || first == std::string::npos ||
                    field.substr(first, last + 1 - first) != "chunked")
                    return std::nullopt;
                chunked = true;
            }
        }
        if (chunked) {
            // Chunk sizes in hex, each chunk ended by CRLF, then a zero chunk and a CRLF.
            size_t p = body;
            for (;;) {
                const size_t eol = answer.find("\r\n", p);
                if (eol == std::string::npos)
                    return false;
                const std::string sizeText = answer.substr(p, eol - p);
                if (sizeText.empty() ||
                    sizeText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
                    sizeText.size() > 8)
                    return std::nullopt;
                const unsigned long n = std::stoul(sizeText, nullptr, 16);
                if (n == 0) { // then trailer lines, up to an empty one
                    if (answer.compare(eol + 2, 2, "\r\n") == 0)
                        return true;
                    const size_t trailers = answer.find("\r\n\r\n", eol);
                    if (HasBareLineBreak(answer.substr(eol + 2)))
                        return std::nullopt;
                    return trailers != std::string::npos;
                }
                p = eol + 2 + n;
                if (p + 2 > answer.size())
                    return false;
                if (answer.compare(p, 2, "\r\n") != 0)
                    return std::nullopt;
                p += 2;
            }
        }
        if (length)
            return answer.size() - body >= size_t(*length);
        return true; // to the end of the connection
    }
    return std::nullopt;
}

void Download(const std::string& answer, bool bytewise) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("downloads"));
    if (!root.isValid() || !QDir().mkpath(folder))
        return;
    int port = 0;
    const int listener = Listen(&port);
    if (listener < 0)
        return;
    std::thread server(Serve, listener, answer, bytewise);
    HRESULT result = E_FAIL;
    {
        TUrlDownload d;
        d.SetOptions({}); // synchronous: the download ends inside Download
        d.SetDownloadMethod(dlFile);
        d.SetDownloadDir(folder);
        d.SetTimeOut(3000);
        d.OnComplete = [&](TBSCB*, TStream*, HRESULT r) { result = r; };
        d.Download(QStringLiteral("http://127.0.0.1:%1/f.bin").arg(port));
    }
    server.join();
    ::close(listener);
    // Nothing beside the folder, nothing in it but the file and a hidden mark of its own.
    if (QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) !=
        QStringList{QStringLiteral("downloads")})
        std::abort();
    const QFileInfoList inside =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    int files = 0;
    for (const QFileInfo& entry : inside) {
        if (!entry.isFile() || entry.isSymLink())
            std::abort();
        if (!entry.fileName().startsWith(QLatin1Char('.')))
            ++files;
        else if (!entry.fileName().endsWith(QLatin1String(".velodrop")))
            std::abort();
    }
    if (files > 1)
        std::abort();
    if (result == S_OK && BodyComplete(answer) == false)
        std::abort(); // saved what the server itself said was not whole
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    // Only the one server: no redirect is followed anywhere, no proxy is asked.
    TTransferLimits limits;
    limits.MaxRedirects = 0;
    limits.MaxTimeMs = 10000;
    limits.ConnectTimeoutMs = 2000;
    SetTransferLimits(limits);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) // a byte at a time stays quick
        return 0;
    const std::string answer(reinterpret_cast<const char*>(data), size);
    Download(answer, false);
    Download(answer, true);
    return 0;
}
