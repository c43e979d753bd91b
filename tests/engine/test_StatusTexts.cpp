/*
 * Checks the functions that turn bind status codes, HTTP response codes and error codes into
 * texts. Three parameterized suites share one row type and one naming function; each narrows the
 * row's wide code to the type its function takes and compares the whole text. The rows pair known
 * codes with gaps and with values just past a table's end, where the fallback text must carry the
 * number. A separate test covers the one long message that is compared in pieces.
 */
#include "StatusTexts.h"

#include "CaseNames.h"

#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;

struct TTextCase {
    const char* Name;
    // 64 bits hold -1, 0xFFFFFFFF and error codes such as 0x80004005 alike, so the rows can be
    // written without casts.
    int64_t Code;
    const char* Text;
};

// googletest takes only letters, digits and underscores in these names, and they must be unique
// within a suite.
std::string CaseName(const testing::TestParamInfo<TTextCase>& info) {
    return info.param.Name;
}

class BindStatusText : public testing::TestWithParam<TTextCase> {};

// The code is passed as unsigned, so 0xFFFFFFFF must print as 4294967295 and not as -1.
TEST_P(BindStatusText, MatchesTable) {
    EXPECT_EQ(BindStatusToText(static_cast<uint32_t>(GetParam().Code)).toStdString(),
              GetParam().Text);
}

// 33 is the last known code and 34 the first that gets the fallback, which pins the end of the
// table from both sides.
INSTANTIATE_TEST_SUITE_P(
    Codes, BindStatusText,
    testing::Values(TTextCase{"Zero", 0, "OK"},
                    TTextCase{"FindingResource", 1, "Finding resource..."},
                    TTextCase{"Redirecting", 3, "Server redirecting client..."},
                    TTextCase{"SendingRequest", 11, "Sending request..."},
                    TTextCase{"LastInTable", 33, "Valid types of range requests..."},
                    TTextCase{"FirstUnknown", 34, "Unknown Bindstatus: 34"},
                    TTextCase{"Forty", 40, "Unknown Bindstatus: 40"},
                    TTextCase{"AllBitsUnsigned", 0xFFFFFFFF, "Unknown Bindstatus: 4294967295"}),
    CaseName);

class ResponseText : public testing::TestWithParam<TTextCase> {};

TEST_P(ResponseText, MatchesTable) {
    EXPECT_EQ(ResponseCodeToText(static_cast<int32_t>(GetParam().Code)).toStdString(),
              GetParam().Text);
}

// Codes inside the range can be missing too: 207, 306 and 307 fall back just as 506 does. 302 has
// the HTTP/1.0 wording "Moved Temporarily", and 0 counts as OK.
INSTANTIATE_TEST_SUITE_P(
    Codes, ResponseText,
    testing::Values(TTextCase{"Zero", 0, "OK"}, TTextCase{"Ok", 200, "OK"},
                    TTextCase{"PartialContent", 206, "Partial Content"},
                    TTextCase{"Found", 302, "Moved Temporarily"},
                    TTextCase{"NotFound", 404, "Not Found"},
                    TTextCase{"RangeNotSatisfiable", 416, "Requested Range Not Satisfiable"},
                    TTextCase{"LastInTable", 505, "HTTP Version Not Supported"},
                    TTextCase{"Processing", 102, "Unknown Response: 102"},
                    TTextCase{"MultiStatus", 207, "Unknown Response: 207"},
                    TTextCase{"Unused306", 306, "Unknown Response: 306"},
                    TTextCase{"TemporaryRedirect", 307, "Unknown Response: 307"},
                    TTextCase{"Teapot", 418, "Unknown Response: 418"},
                    TTextCase{"Above505", 506, "Unknown Response: 506"},
                    TTextCase{"Negative", -1, "Unknown Response: -1"}),
    CaseName);

class ErrorText : public testing::TestWithParam<TTextCase> {};

// The cast turns codes with the top bit set negative: 0x80004005 becomes -2147467259, the number
// its fallback text shows.
TEST_P(ErrorText, MatchesTableOrFallback) {
    EXPECT_EQ(ErrorCodeToText(static_cast<int32_t>(GetParam().Code)).toStdString(),
              GetParam().Text);
}

// The blank after the number stays even when the system has no text for the code, as "Error: 12029
// " shows.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorText,
    testing::Values(
        TTextCase{"Ok", 0, "OK"}, TTextCase{"Abort", 0x80004004, "Cancelled ..."},
        TTextCase{"Syntax", 0x800401E4,
                  "A moniker could not be created because of invalid URL syntax."},
        TTextCase{"CannotConnect", 0x800C0004,
                  "The attempt to connect to the Internet has failed."},
        TTextCase{"Timeout", 0x800C000B, "The Internet connection has timed out."},
        TTextCase{"RevokedCertificate", 12170, "SSL certificate was revoked."},
        // Not in the table: the code, a blank and the system's text without its full stop.
        TTextCase{"UnspecifiedFailure", 0x80004005, "Error: -2147467259 Unspecified error"},
        TTextCase{"GapInInetCodes", 0x800C0012, "Error: -2146697198 "},
        TTextCase{"WinInetWithoutSystemText", 12029, "Error: 12029 "},
        TTextCase{"DiskFull", 0x80070070,
                  "Error: -2147024784 There is not enough space on the disk"}),
    CaseName);

// Only the beginning, the middle phrase and the end are compared, which leaves open what stands
// between them.
TEST(ErrorText, CommonNameMismatchKeepsItsQuestionMarks) {
    const QString text = ErrorCodeToText(12038);
    EXPECT_TRUE(text.startsWith("SSL certificate common name (host name field) is "
                                "incorrect???for example, if you entered "));
    EXPECT_TRUE(text.contains(" and the common name on the certificate says "));
    EXPECT_TRUE(text.endsWith("."));
}

} // namespace
