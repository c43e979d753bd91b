// Stand-ins for the WinINet calls the engine makes: splitting a URL into its parts, and the
// Internet settings (the proxy) of this process. The settings are the service's own: every
// later transfer of the process uses them, and nothing outside the process changes.
#pragma once

#include "results.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The parts of a URL, each with the capacity (in characters) its caller offers; a part that
// does not fit makes the split fail, as a too small buffer does.
struct URL_COMPONENTS {
    QString Scheme;
    QString HostName;
    QString UserName;
    QString Password;
    QString UrlPath;   // without the extra information
    QString ExtraInfo; // "?" and "#" parts, with their marks
    int SchemeLength = 32;
    int HostNameLength = 256;
    int UserNameLength = 128;
    int PasswordLength = 128;
    int UrlPathLength = 2048;
    int ExtraInfoLength = 2055;
};

enum : unsigned {
    ICU_DECODE = 0x10000000, // percent escapes come back decoded
    ICU_ESCAPE = 0x80000000,
};

// Splits the URL; false when it does not parse or a part exceeds its capacity.
bool InternetCrackUrl(const QString& url, unsigned flags, URL_COMPONENTS* parts);

// Internet handles and options.
using HINTERNET = struct TInternetHandle*;

enum : DWORD {
    INTERNET_OPEN_TYPE_DIRECT = 1,
    INTERNET_OPTION_REFRESH = 37,
    INTERNET_OPTION_PER_CONNECTION_OPTION = 75,
    INTERNET_PER_CONN_FLAGS = 1,
    INTERNET_PER_CONN_PROXY_SERVER = 2,
    INTERNET_PER_CONN_PROXY_BYPASS = 3,
    PROXY_TYPE_DIRECT = 1,
    PROXY_TYPE_PROXY = 2,
};

struct INTERNET_PER_CONN_OPTION {
    DWORD dwOption = 0;
    DWORD dwValue = 0; // INTERNET_PER_CONN_FLAGS
    QString pszValue;  // the proxy server and the bypass list
};

struct INTERNET_PER_CONN_OPTION_LIST {
    DWORD dwSize = 20;
    QString pszConnection; // null: the default connection
    DWORD dwOptionCount = 0;
    DWORD dwOptionError = 0;
    INTERNET_PER_CONN_OPTION* pOptions = nullptr;
};

HINTERNET InternetOpen(const QString& agent, DWORD accessType, const QString& proxy,
                       const QString& bypass, DWORD flags);
// INTERNET_OPTION_PER_CONNECTION_OPTION takes an INTERNET_PER_CONN_OPTION_LIST and makes it
// the settings of the process; INTERNET_OPTION_REFRESH has them read again (a no-op here,
// since transfers read them as they start).
bool InternetSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD length);
bool InternetCloseHandle(HINTERNET handle);

struct TInternetSettings {
    DWORD Flags = PROXY_TYPE_DIRECT;
    QString ProxyServer;
    QString ProxyBypass;
    // Certificates of the authorities that are trusted, instead of the system's: a file of
    // them and a folder of them (as OpenSSL's c_rehash leaves it); empty for the system's.
    QString CaFile;
    QString CaPath;
};

// Trusts the certificate authorities in this file and this folder for the later transfers
// of the process (empty: the system's, or those SSL_CERT_FILE, SSL_CERT_DIR and
// CURL_CA_BUNDLE name, as curl takes them).
void SetCertificateAuthorities(const QString& file, const QString& folder);

// Limits every later transfer of the process keeps to; 0 for none.
struct TTransferLimits {
    int32_t ConnectTimeoutMs = 0; // to have a connection
    int32_t MaxTimeMs = 0;        // for one request and its answer, all of it
    int64_t MaxReceiveSpeed = 0;  // bytes a second, for each transfer
    int32_t MaxRedirects = 20;    // a request goes on after at most this many
    // Bytes that the pieces fetched ahead of all downloads together may hold; a download that
    // finds them spent fetches with fewer connections.
    int64_t MaxPiecesAhead = int64_t(32) << 20;
    int IpVersion = 0; // 4 or 6: connect over that only; 0: either
    // A transfer that receives fewer than LowSpeedBytes a second over LowSpeedSeconds ends
    // as timed out (a drip keeps no connection forever); 0: no such bound.
    int32_t LowSpeedBytes = 0;
    int32_t LowSpeedSeconds = 0;
    // Credentials for a request that has none from a .netrc file (curl's rules: only those of
    // the request's own host): this file, or ~/.netrc when UseNetrc and no file is named.
    bool UseNetrc = false;
    QString NetrcFile;
    // The cookie engine: on when either is set. Cookies are read from CookieFile (a Netscape
    // cookie file) and kept for the whole process, every thread's transfers together, each
    // sent only where its domain and path say; SaveCookies writes them out.
    QString CookieFile;
    bool Cookies = false;
    // Whether a request asks for a compressed answer (gzip, br, zstd), whose bytes are decoded
    // as they come; never a request for a range (a resumed download, a piece).
    bool Compressed = false;
    // Whether file: addresses are read (a command-line tool's, as curl's); never for what
    // other programs hand over.
    bool LocalFiles = false;
};
void SetTransferLimits(const TTransferLimits& limits);
TTransferLimits CurrentTransferLimits();
// What of MaxPiecesAhead the running downloads hold now.
int64_t PiecesAheadHeld();

// Writes every cookie the transfers know to a Netscape cookie file; false, with why, when
// it cannot.
bool SaveCookies(const QString& file, QString* error);

// Each header line of every request sent ('>') and answer received ('<'), as it goes over the
// wire, for a program's verbose output; called on the transfer's thread. Secrets are in it:
// the receiver masks what it shows. Empty: none are told (the default).
using THeaderTrace = std::function<void(char direction, const QByteArray& line)>;
void SetHeaderTrace(THeaderTrace trace);
THeaderTrace CurrentHeaderTrace();

// The settings in force, for the transfers.
TInternetSettings CurrentInternetSettings();
