/*
 * Maps numeric codes to English texts through constant tables, with a composed text for codes that
 * have no row. Binding statuses index their table directly, while response and failure codes are
 * searched for with Find. A failure code goes through several stages: its own row, then the row of
 * the WinINet number it wraps, then a message built from the HTTP status, by way of
 * ResponseCodeToText, or from the system's text. The only state kept between calls is the set of
 * ready-made binding status strings, so the functions can be called in any order.
 */
#include "StatusTexts.h"

#include "systemmessages.h"

#include <array>
#include <iterator>

namespace {

// One row of a searched table. Code is wider than the 32-bit codes looked up, so both sides must
// be sign-extended alike: the row for 0x80004004 holds -2147467260, and so does an int32_t
// argument once widened. A row written without the int32_t cast would hold +2147500036 and never
// match.
struct TCodeText {
    int64_t Code;
    const char* Text;
};

// Index = code, 0 to 33.
constexpr const char* kBindStatusTexts[] = {
    "OK",
    "Finding resource...",
    "Connecting...",
    "Server redirecting client...",
    "Beginning to download data...",
    "Downloading data...",
    "Ending data download...",
    "Beginning to download components...",
    "Installing components...",
    "Ending component download...",
    "Using cached copy...",
    "Sending request...",
    "CLSID available...",
    "MIME type available...",
    "Cache file name available...",
    "Synchronous operation has started...",
    "Ending synchronous operation...",
    "Beginning to upload data...",
    "Uploading data...",
    "Ending data upload...",
    "Protocol handler CLSID is available...",
    "Encoding data...",
    "Verified MIME type is available...",
    "Class install location is available...",
    "Decoding data...",
    "Pluggable MIME handler is being loaded...",
    "Content-Disposition resource is an attachment...",
    "New MIME type available for resource...",
    "CLSID to return on BindToObject...",
    "IUnknown interface has been released...",
    "Connected directly to the pluggable protocol handler...",
    "Raw MIME type...",
    "Proxy server has been detected...",
    "Valid types of range requests...",
};

// The codes have gaps, so this table is searched and not indexed, and a new row may go anywhere.
// Code 0 reads "OK" just as 200 does. A status without a row, such as 429, gets the fallback of
// ResponseCodeToText.
constexpr TCodeText kResponseTexts[] = {
    {0, "OK"},
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "None Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// Codes as signed 32-bit values; the 0x8... ones are negative.
constexpr TCodeText kErrorTexts[] = {
    {0x00000000, "OK"},
    {int32_t(0x80004004), "Cancelled ..."},
    {int32_t(0x8007000E), "There was insufficient memory ..."},
    {int32_t(0x80070057), "One or more parameters are invalid."},
    {int32_t(0x80030005), "Unable to access the storage object."},
    {int32_t(0x800401E0),
     "The operation was unable to connect to the storage, possibly because a network device "
     "could not be connected to. For more information, see IMoniker::BindToObject."},
    {int32_t(0x800401E1), "The operation could not be completed within the time limit specified "
                          "by the bind context's BIND_OPTS structure."},
    {int32_t(0x800401E4), "A moniker could not be created because of invalid URL syntax."},
    {int32_t(0x800401E7),
     "An intermediate object was found but it did not support an interface required for an "
     "operation. For example, an item moniker returns this value if its container does not "
     "support the IOleItemContainer interface."},
    {int32_t(0x800401ED), "The object identified by the moniker does not have its own storage."},
    {int32_t(0x800C0002), "The URL could not be parsed."},
    {int32_t(0x800C0003), "No Internet session was established."},
    {int32_t(0x800C0004), "The attempt to connect to the Internet has failed."},
    {int32_t(0x800C0005), "The server or proxy was not found."},
    {int32_t(0x800C0006), "The object was not found."},
    {int32_t(0x800C0007),
     "An Internet connection was established, but the data cannot be retrieved."},
    {int32_t(0x800C0008), "The download has failed (the connection was interrupted)."},
    {int32_t(0x800C0009), "Authentication is needed to access the object."},
    {int32_t(0x800C000A), "The object is not in one of the acceptable MIME types."},
    {int32_t(0x800C000B), "The Internet connection has timed out."},
    {int32_t(0x800C000C), "The request was invalid."},
    {int32_t(0x800C000D),
     "The protocol is not known and no pluggable protocols have been entered that match."},
    {int32_t(0x800C000E), "A security problem was encountered."},
    {int32_t(0x800C000F), "The object could not be loaded."},
    {int32_t(0x800C0010), "CoCreateInstance failed."},
    {int32_t(0x800C0011), "Use the default action."},
    {int32_t(0x800C0013), "The requested option is unknown."},
    {int32_t(0x800C0014), "The request is being redirected."},
    {int32_t(0x800C0015), "The request is being redirected to a directory."},
    {int32_t(0x800C0016), "The requested resource could not be locked."},
    {int32_t(0x800C0017), "Reissue request with extended Binding."},
    {int32_t(0x800C0018), "Binding is terminated."},
    {int32_t(0x800C0100), "Permission to download is declined."},
    {int32_t(0x800C0200), "Result is dispatched."},
    {int32_t(0x800C0300), "Cannot replace a protected System File Protection (SFP) file."},
    {12037, "SSL certificate date that was received from the server is bad. The certificate is "
            "expired."},
    // The "???" stands for a dash lost to a code page long ago; callers compare this text as
    // it is, so it stays.
    {12038, "SSL certificate common name (host name field) is incorrect???for example, if you "
            "entered www.server.com and the common name on the certificate says "
            "www.different.com."},
    {12039, "The application is moving from a non-SSL to an SSL connection because of a "
            "redirect."},
    {12040, "The application is moving from an SSL to an non-SSL connection because of a "
            "redirect."},
    {12041, "The content is not entirely secure. Some of the content being viewed may have come "
            "from unsecured servers."},
    {12042, "The application is posting and attempting to change multiple lines of text on a "
            "server that is not secure."},
    {12043, "The application is posting data to a server that is not secure."},
    {12044, "The server is requesting client authentication."},
    {12045, "The function is unfamiliar with the Certificate Authority that generated the "
            "server's certificate."},
    {12046, "Client authorization is not set up on this computer."},
    {12054, "The requested resource requires Fortezza authentication."},
    {12055, "The SSL certificate contains errors."},
    {12057, "SSL Certificate revision failed."},
    {12168, "The redirection requires user confirmation."},
    {12170, "SSL certificate was revoked."},
};

// Linear search that returns the first row with this code, so a second row for the same code would
// never be seen. The array is taken by reference to let the compiler deduce its length; the loop
// then follows the table when rows are added.
template <size_t N> const char* Find(const TCodeText (&table)[N], int64_t code) {
    for (const TCodeText& row : table)
        if (row.Code == code)
            return row.Text;
    // No row is an expected outcome: callers test for null and go on to their own fallback.
    return nullptr;
}

} // namespace

// The code is the index itself, so the order of kBindStatusTexts matters: a text inserted in the
// middle would shift the meaning of those after it.
QString BindStatusToText(uint32_t code) {
    // Asked for at every progress event: the texts are made once and shared.
    static const auto kTexts = [] {
        // Sized from the table, so a text added there is picked up here and by the range check
        // below.
        std::array<QString, std::size(kBindStatusTexts)> texts;
        for (size_t i = 0; i < texts.size(); ++i)
            texts[i] = QString::fromLatin1(kBindStatusTexts[i]);
        // The lambda runs once, on the first call, and the language makes that initialisation safe
        // between threads. Later calls return a QString that shares its characters with the stored
        // one, without a new allocation.
        return texts;
    }();
    // The code is unsigned, so this one comparison covers the whole range: 33 gives the last text,
    // 34 the fallback. A negative value converted by a caller becomes a large number and ends in
    // the fallback too.
    if (code < kTexts.size())
        return kTexts[code];
    return QStringLiteral("Unknown Bindstatus: ") + QString::number(code);
}

// Also supplies the reason within ErrorCodeToText's message for a refused request, so a changed
// text here shows up there as well. An unlisted status such as 418 then reads "HTTP 418 Unknown
// Response: 418", with the number twice.
QString ResponseCodeToText(int32_t code) {
    if (const char* text = Find(kResponseTexts, code))
        return QString::fromLatin1(text);
    return QStringLiteral("Unknown Response: ") + QString::number(code);
}

// Table texts are returned as they stand, with their full stops and without the code. Only the
// composed message at the end is trimmed and gets the "Error: " prefix with the number.
QString ErrorCodeToText(int32_t code) {
    // The whole code is tried first, so 0x8007000E and 0x80070057 find their own rows before the
    // wrapped number is looked at. A bare WinINet number such as 12037 is found here too.
    if (const char* text = Find(kErrorTexts, code))
        return QString::fromLatin1(text);
    // A WinINet error as a failure result has the text of its number.
    const auto u = static_cast<uint32_t>(code);
    // 0x80072F06 has the upper half 0x8007 and the lower half 12038, so it gets the text of row
    // 12038. The lower bound matters because the table also has a row for 0: without it,
    // 0x80070000 would read "OK". A number in range but without a row, such as 12002, falls
    // through to the composed message.
    if ((u & 0xFFFF0000u) == 0x80070000u && (u & 0xFFFFu) >= 12000)
        if (const char* text = Find(kErrorTexts, int32_t(u & 0xFFFFu)))
            return QString::fromLatin1(text);
    // A refusal of the server names its status and the status's reason.
    QString message = IsHttpStatusFailure(code)
                          ? QStringLiteral("HTTP %1 %2")
                                .arg(HttpStatusOf(code))
                                .arg(ResponseCodeToText(int32_t(HttpStatusOf(code))))
                          : SystemMessageText(code);
    // Like the system's message texts: no trailing line breaks, blanks or full stops.
    while (!message.isEmpty()) {
        // The loop condition has to come first, since back() must not be called on an empty
        // string. A message made only of blanks and full stops is cut down to nothing.
        const QChar last = message.back();
        // Control characters, blanks and full stops may come in any mix, so they are tested
        // together, one character a turn: "Failed. \r\n" loses the line feed, the carriage return,
        // the blank and then the full stop.
        if (last.unicode() < 0x20 || last == QLatin1Char(' ') || last == QLatin1Char('.'))
            message.chop(1);
        else
            break;
    }
    // The code is printed as a signed decimal, so 0x80070005 appears as -2147024891 and not in
    // hexadecimal. With an empty message the text still names the code and ends in the blank.
    return QStringLiteral("Error: ") + QString::number(code) + QLatin1Char(' ') + message;
}
