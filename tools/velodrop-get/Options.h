// velodrop-get's options: what the command line may say, and what it said.
#pragma once

#include "ChecksumFile.h"
#include "Schedule.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDateTime>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// Holds what one run was asked to do, as plain values that start at their defaults, so a field
// nobody sets still has a meaning. Durations are kept in milliseconds and amounts in bytes, while
// the options further down take seconds, MiB or k and M, so a number has to be converted on its
// way in. Several defaults are repeated as words in the help texts of TOptionSet; the two must be
// changed together, or the help tells the user something else than the program does.
struct TOptions {
    QString Folder;
    QString Method;
    QString Data;
    QString UploadFile;
    QStringList Headers;
    QString User;
    QString Password;
    // Both ends at zero is the state without -r, as the struct has no separate flag for a range.
    // The offsets are 64 bits wide because a range may lie past 2 GiB.
    int64_t RangeBegin = 0;
    int64_t RangeEnd = 0;
    // The same 60 seconds that the help of --stall-timeout names.
    int TimeOut = 60000; // a stall this long (ms) ends a transfer
    QString ProxyHost;
    // Zero is no port to connect to, so the default cannot be mistaken for one the user gave.
    int ProxyPort = 0;
    QString Checksum;
    QString ChecksumFile; // SUMS: a file or an address
    bool ChecksumRequired = false;
    QString ChecksumSignature;                      // its detached signature: a file or an address
    QString Keyring;                                // the keys gpgv trusts for it
    // Null until the list is read. Copies of the options share the one parsed list, which lives
    // until the last copy goes, and the const keeps a holder from changing it under the others.
    std::shared_ptr<const TChecksumFile> Checksums; // read from ChecksumFile before the run
    QString CaFile;
    QString CaPath;
    QStringList Urls;   // from the command line, then from -i
    QString OutputFile; // -o FILE: the one download goes there, replacing it once whole
    // Kept apart from OutputFile because the two treat an existing file in opposite ways: a
    // replacement leaves it alone until the new data are whole, while resuming needs the bytes
    // already in it and adds to them.
    QString TargetName; // -c -o FILE: the download resumes FILE itself, in Folder
    // In 32 bits milliseconds reach 2147483647, so 2147483 seconds (about 24 days) is the most
    // that fits; a larger number of seconds must be caught before it is multiplied by 1000. The
    // same holds for the other int32_t fields in milliseconds.
    int32_t ConnectTimeoutMs = 0;
    int32_t MaxTimeMs = 0;
    // 64 bits, so that a rate given with M has room: 4096M is already 4294967296 bytes a second.
    int64_t LimitRate = 0; // bytes a second, each download
    int32_t MaxRedirects = 20;
    // Counts only the tries after the first, so 5 here is the 6 that the help of --tries speaks
    // of.
    int32_t Retries = 5;
    // The first wait; the help of --retry-delay doubles it before each next. With the defaults the
    // five waits are 1, 2, 4, 8 and 16 seconds, 31 in all, which stays below both caps that
    // follow. With more retries the eighth wait would be 128 seconds and meets the cap of 120.
    int32_t RetryDelayMs = 1000;
    int32_t RetryMaxWaitMs = 120000; // a wait before a retry at most
    // Shared by the whole run, so many failing downloads use it up together even when each of them
    // waits only a little.
    int32_t RetryMaxTimeMs = 600000; // all waits of the run together at most
    bool RetryConnRefused = false;   // a refused connection is tried again too
    QString UserAgent;               // empty: velodrop-get/VERSION
    QString Referer;
    // One number for the two switches -4 and -6, so the options can never hold both restrictions
    // at once.
    int IpVersion = 0;      // 4 or 6 for that only, 0 for either
    // Works together with TimeOut: with both defaults a transfer ends when it receives less than 1
    // byte a second over 60 seconds.
    int32_t SpeedLimit = 1; // bytes a second over the stall time-out, at least
    bool Verbose = false;   // -v: header lines and result codes
    bool UseNetrc = false;
    QString NetrcFile;                          // empty: ~/.netrc
    QString LoadCookies;                        // a Netscape cookie file to send from
    QString SaveCookies;                        // and to write at the end
    bool Timestamping = false;                  // -N: only what is newer, with the server's time
    bool Compressed = false;                    // --compressed
    bool Fsync = false;                         // a saved file is synced before "saved"
    int Jobs = 4;                               // downloads at once
    int Connections = 4;                        // the most for one download
    // The cast comes before the shift so that the sum is done in 64 bits: 32 << 20 is 33554432 and
    // would fit an int, but 2048 MiB in the same form would not.
    int64_t MaxPiecesAhead = int64_t(32) << 20; // bytes, all downloads together
    // With the defaults four downloads of four connections could want 16; when all go to one host
    // they have to share these 8.
    int MaxPerHost = 8;                         // connections to one host at once; 0: no cap
    bool Categories = false;                    // each file into a folder of its kind under Folder
    // Empty without --schedule, and then no window restricts the run.
    std::vector<TScheduleWindow> Schedule;      // --schedule: when and how fast it downloads
    // A default QDateTime is invalid, which marks that no start was given. The option is typed in
    // local time and this is UTC, so it must be converted before it is stored or compared.
    QDateTime StartAt;                          // --start-at: no download before (UTC)
    bool Continue = false; // -c: a file of the name without a mark is resumed too
    bool Insecure = false;
    bool ToStdout = false;
    bool Quiet = false;
};

// The command line's options, as the parser knows them.
struct TOptionSet {
    // The fourth argument is a default value, which no other option here has: parser.value(Dir)
    // gives "." even when -d was not typed, while parser.isSet(Dir) is then false.
    QCommandLineOption Dir{
        {"d", "dir"}, "Folder for the files (default: the current one).", "folder", "."};
    QCommandLineOption Method{{"X", "method"}, "Request verb: GET, POST, PUT or another.", "verb"};
    QCommandLineOption Data{"data", "Text sent as the request body (POST unless -X says).", "text"};
    QCommandLineOption Upload{{"T", "upload-file"}, "File sent as the request body.", "file"};
    // Repeatable, so it has to be read with parser.values(), which keeps every line in the order
    // given; parser.value() would return only the last one.
    QCommandLineOption Header{{"H", "header"}, "Extra request header line (repeatable).", "line"};
    QCommandLineOption User{{"u", "user"},
                            "Credentials for a server that asks; without a password it is asked "
                            "for on the terminal.",
                            "user[:password]"};
    QCommandLineOption Range{
        {"r", "range"}, "Byte range for a download without a target name.", "begin[-end]"};
    // Says the same as --retry in another count: -t 6 means --retry 5, and -t 1 means no retry at
    // all.
    QCommandLineOption Tries{{"t", "tries"},
                             "Try each download at most this many times in all, as wget does "
                             "(the first and its retries; default 6).",
                             "n"};
    QCommandLineOption Proxy{"proxy", "Send the requests through this HTTP proxy.", "host:port"};
    QCommandLineOption Output{{"o", "output"},
                              "Save the one download as this file (a file is replaced only once "
                              "the new data are whole, a device or a FIFO is written into), or "
                              "with - write it to standard output.",
                              "file"};
    // Without a value name an option is a switch: the parser takes no argument for it, and isSet()
    // is the whole answer.
    QCommandLineOption Quiet{{"q", "quiet"}, "Print only failures."};
    // An option of its own and not a third name of Quiet, so isSet(Quiet) does not see -s; a
    // reader has to ask for both.
    QCommandLineOption Silent{{"s", "silent"}, "The same as -q."};
    QCommandLineOption RemoteName{{"O", "remote-name"},
                                  "Name each file as the address or the server does (always "
                                  "so; for curl habits)."};
    QCommandLineOption Input{{"i", "input-file"},
                             "Download the URLs of this list too: one a line, # for a comment, - "
                             "for standard input.",
                             "file"};
    QCommandLineOption Jobs{{"j", "jobs"}, "Download this many at once (default 4).", "n"};
    QCommandLineOption Connections{{"x", "max-connections"},
                                   "Fetch a file over at most this many connections at once, "
                                   "in pieces, where the server allows it (1 to 16, default 4).",
                                   "n"};
    QCommandLineOption MaxPerHost{"parallel-max-host",
                                  "Open at most this many connections to one host at once, all "
                                  "downloads and their pieces together (default 8; 0: no "
                                  "limit).",
                                  "n"};
    // The window contains spaces, so the shell must pass it quoted as one argument. Each further
    // --schedule adds a window, which again calls for parser.values().
    QCommandLineOption Schedule{"schedule",
                                "Download only as this window of the week says: \"DAYS "
                                "HH:MM-HH:MM full|limit KIB|paused\" (Mon-Fri, Sat,Sun or "
                                "daily; local time), outside every window as the other "
                                "options say; may be given again for more windows.",
                                "window"};
    QCommandLineOption StartAt{"start-at",
                               "Start no download before this local time: HH:MM[:SS] (the "
                               "next such time) or YYYY-MM-DDTHH:MM[:SS].",
                               "time"};
    QCommandLineOption Categories{"categories",
                                  "Save each file into a folder of its kind under the "
                                  "folder: Videos, Music, Archives, Documents, Programs, "
                                  "Images (made when needed); others into the folder itself."};
    // Given in MiB but held in bytes as MaxPiecesAhead, so the number is shifted left by 20: 32
    // becomes 33554432.
    QCommandLineOption MaxBuffer{"max-buffer",
                                 "Hold at most this many MiB of pieces fetched ahead, all "
                                 "downloads together, their connections' buffers counted "
                                 "(default 32); past it a download uses fewer connections.",
                                 "MiB"};
    QCommandLineOption StallTimeOut{
        "stall-timeout", "End a transfer that stalls this many seconds (default 60).", "s"};
    // Declared here and not through Qt's addVersionOption(), which would claim -v as well. Names
    // are case sensitive: -V is the version, -v is Verbose, and the parser refuses an option whose
    // name is already taken.
    QCommandLineOption Version{{"V", "version"}, "Print the version and end."};
    QCommandLineOption Help{{"h", "help"}, "Print this help and end."};
    QCommandLineOption Compressed{"compressed",
                                  "Ask for a compressed answer and save it decoded (never for a "
                                  "resumed download or a piece)."};
    QCommandLineOption Fsync{"fsync", "Sync each saved file to the disk before it is called "
                                      "saved (a power cut then loses none of it)."};
    QCommandLineOption Timestamping{{"N", "timestamping"},
                                    "Fetch a file that is here already only when the server's "
                                    "is newer, and replace it then; each saved file takes the "
                                    "server's modification time."};
    QCommandLineOption Netrc{"netrc",
                             "Take the credentials for a server from ~/.netrc, each only for "
                             "its own machine."};
    QCommandLineOption NetrcFile{"netrc-file", "The same, from this file.", "file"};
    QCommandLineOption LoadCookies{"load-cookies",
                                   "Send the cookies of this Netscape cookie file, each only "
                                   "where its domain and path say.",
                                   "file"};
    QCommandLineOption SaveCookies{"save-cookies",
                                   "Write the cookies known at the end (loaded and set by the "
                                   "servers) to this file.",
                                   "file"};
    QCommandLineOption Verbose{{"v", "verbose"},
                               "Show each request's and answer's header lines on standard error "
                               "(credentials and cookies masked), and the result codes."};
    QCommandLineOption UserAgent{{"A", "user-agent"},
                                 "Name the program to the server so (default velodrop-get/"
                                 "VERSION).",
                                 "text"};
    QCommandLineOption Referer{{"e", "referer"}, "Send this address as the Referer.", "URL"};
    // The parser accepts -4 and -6 together, as two separate switches; only IpVersion forces a
    // choice between them.
    QCommandLineOption Ipv4{"4", "Connect over IPv4 only."};
    QCommandLineOption Ipv6{"6", "Connect over IPv6 only."};
    QCommandLineOption SpeedLimit{"speed-limit",
                                  "End a transfer that receives fewer bytes a second than "
                                  "this over --stall-timeout (default 1).",
                                  "bytes"};
    QCommandLineOption RetryConnRefused{"retry-connrefused",
                                        "Try again also when a connection is refused."};
    QCommandLineOption RetryMaxWait{"retry-max-wait",
                                    "Wait at most this many seconds before a retry, whatever "
                                    "the server asks (default 120).",
                                    "s"};
    QCommandLineOption RetryMaxTime{"retry-max-time",
                                    "Wait at most this many seconds in all for retries, all "
                                    "downloads together (default 600).",
                                    "s"};
    QCommandLineOption Continue{{"c", "continue"},
                                "Resume a file of the name even without the mark of an "
                                "unfinished download (only with the rest of it, never anew); "
                                "with -o FILE, FILE itself."};
    QCommandLineOption ConnectTimeout{"connect-timeout",
                                      "Give up a connection not made in this many seconds.", "s"};
    QCommandLineOption MaxTime{"max-time",
                               "Give up a request not answered whole in this many "
                               "seconds.",
                               "s"};
    // The suffixes are binary: 200k is 204800 bytes a second and 1M is 1048576. The limit is for
    // each download, so four at once may receive four times as much.
    QCommandLineOption LimitRate{"limit-rate",
                                 "Receive each download at most this fast (bytes a second; k and "
                                 "M for 1024 and 1048576).",
                                 "rate"};
    QCommandLineOption Retry{"retry",
                             "Try this many times more after a failure that may pass (default "
                             "5), each resuming the last.",
                             "n"};
    QCommandLineOption RetryDelay{"retry-delay",
                                  "Wait this many seconds before the first retry, twice as long "
                                  "before each next (default 1; a server's Retry-After wins).",
                                  "s"};
    QCommandLineOption MaxRedirs{"max-redirs", "Follow at most this many redirects (default 20).",
                                 "n"};
    QCommandLineOption Checksum{"checksum",
                                "Fail unless the saved file, or what -o writes, has this digest "
                                "(sha-256 or sha-512, in hex).",
                                "algorithm=hex"};
    QCommandLineOption ChecksumFile{"checksum-file",
                                    "Check each saved file whose name this checksum file "
                                    "lists (SHA256SUMS and the like, GNU or BSD lines; a file "
                                    "or an address) against its digest.",
                                    "file"};
    // Matters only along with a checksum file: without this switch a file whose name is not listed
    // there is saved unchecked, with it that download fails.
    QCommandLineOption ChecksumRequired{"checksum-required",
                                        "Fail a download whose name the checksum file does "
                                        "not list."};
    QCommandLineOption ChecksumSignature{"checksum-signature",
                                         "Check the checksum file's detached signature (a file "
                                         "or an address) with gpgv before any download.",
                                         "file"};
    // Decides with --checksum-signature where the signature is looked for: with both, in the
    // detached file; with the keyring alone, inside the checksum file itself.
    QCommandLineOption Keyring{"keyring",
                               "The keys the checksum file's signature must be of; without "
                               "--checksum-signature the checksum file must be clear-signed.",
                               "file"};
    QCommandLineOption CaCert{"cacert", "Trust the certificate authorities in this file.", "file"};
    QCommandLineOption CaPath{"capath", "Trust the certificate authorities in this folder.",
                              "folder"};
    QCommandLineOption Insecure{{"k", "insecure"},
                                "Do not check server certificates (this run only)."};

    // Gives the parser its options in one list. A member left out here is unknown to the parser,
    // so typing it is an error, and every new option must be added to this list too. The help
    // prints the options in this order. Returning copies does no harm, because the parser finds an
    // option by its names and not by its address.
    QList<QCommandLineOption> All() const {
        // clang-format off
        return {Dir, Method, Data, Upload, Header, User, Range, Tries, StallTimeOut, SpeedLimit,
                ConnectTimeout, MaxTime, LimitRate, MaxRedirs, Retry, RetryDelay, RetryConnRefused,
                RetryMaxWait, RetryMaxTime, Proxy, Output, Quiet, Silent, RemoteName, Input, Jobs,
                Connections, MaxPerHost, Schedule, StartAt, Categories, MaxBuffer, Checksum, ChecksumFile, ChecksumRequired,
                ChecksumSignature, Keyring, CaCert, CaPath, Insecure, UserAgent, Referer,
                Ipv4, Ipv6, Continue, Version, Help, Verbose, Netrc, NetrcFile,
                LoadCookies, SaveCookies, Timestamping, Compressed, Fsync};
        // clang-format on
    }
};

// Reads the options and the URLs into o; empty when they are right, else what is wrong.
QString ReadOptions(const QCommandLineParser& parser, const TOptionSet& set, TOptions* o);

// Makes the download folder where it is not there yet, as for any download into it; empty
// when it is there, else why not.
QString MakeFolder(const QString& folder);
