#include "curlresults.h"
#include "systemmessages.h"

#include "CaseNames.h"

#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;

struct TCurlCase {
    const char* Name;
    CURLcode Code;
    long Verify;
    HRESULT Result;
};

// The results no test server can bring about on the loopback (a name that does not resolve,
// libcurl's own time-out, certificate faults other than an unknown authority) and the table's
// fallbacks. A refused connection, a short body, a reset and an unknown authority are proved
// end to end by the hostile-server and HTTPS tables.
class CurlResult : public testing::TestWithParam<TCurlCase> {};

TEST_P(CurlResult, MapsToPublishedCode) {
    EXPECT_EQ(HResultFromCurl(GetParam().Code, GetParam().Verify), GetParam().Result);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CurlResult,
    testing::Values(
        TCurlCase{"Ok", CURLE_OK, 0, S_OK},
        TCurlCase{"CannotResolve", CURLE_COULDNT_RESOLVE_HOST, 0, INET_E_RESOURCE_NOT_FOUND},
        TCurlCase{"TimedOut", CURLE_OPERATION_TIMEDOUT, 0, INET_E_CONNECTION_TIMEOUT},
        TCurlCase{"UnknownScheme", CURLE_UNSUPPORTED_PROTOCOL, 0, INET_E_UNKNOWN_PROTOCOL},
        TCurlCase{"BadUrl", CURLE_URL_MALFORMAT, 0, INET_E_INVALID_URL},
        TCurlCase{"Aborted", CURLE_ABORTED_BY_CALLBACK, 0, E_ABORT},
        TCurlCase{"Unlisted", CURLE_BAD_FUNCTION_ARGUMENT, 0, INET_E_DOWNLOAD_FAILURE},
        TCurlCase{"Expired", CURLE_PEER_FAILED_VERIFICATION, 10,
                  ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        TCurlCase{"HostMismatchByLibcurl", CURLE_PEER_FAILED_VERIFICATION, 0,
                  ERROR_INTERNET_SEC_CERT_CN_INVALID},
        TCurlCase{"OtherCertificateError", CURLE_PEER_FAILED_VERIFICATION, 7,
                  ERROR_INTERNET_SEC_CERT_ERRORS}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SystemMessages, ErrnoCodesCarryATextOfTheirOwn) {
    EXPECT_EQ(HResultFromErrno(ENOSPC), static_cast<HRESULT>(0x80070070));
    EXPECT_EQ(SystemMessageText(HResultFromErrno(ENOSPC)),
              "There is not enough space on the disk.");
    const HRESULT io = HResultFromErrno(EIO);
    EXPECT_TRUE(FAILED(io));
    EXPECT_EQ(SystemMessageText(io), QString::fromLocal8Bit(std::strerror(EIO)));
    EXPECT_TRUE(SystemMessageText(0x800C0012).isEmpty());
}

} // namespace
