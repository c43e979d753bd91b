// Stand-ins for the WinINet calls the engine makes: splitting a URL into its parts.
#pragma once

#include <QString>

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
