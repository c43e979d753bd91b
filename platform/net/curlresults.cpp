/*
 * Turns the outcome of a libcurl transfer into the result code its caller reports. A failed peer
 * verification is looked up by OpenSSL's verify number, any other outcome by its CURLcode. Both
 * tables are constant and searched from the front, so the first matching row wins, and a failure
 * without a row still gets a general error.
 */
#include "curlresults.h"

namespace {

struct TCurlMapping {
    CURLcode Code;
    HRESULT Result;
};

// libcurl results that tell the user something distinct; the rest are download failures.
constexpr TCurlMapping kCurlResults[] = {
    {CURLE_OK, S_OK},
    {CURLE_UNSUPPORTED_PROTOCOL, INET_E_UNKNOWN_PROTOCOL},
    {CURLE_URL_MALFORMAT, INET_E_INVALID_URL},
    {CURLE_COULDNT_RESOLVE_PROXY, INET_E_RESOURCE_NOT_FOUND},
    {CURLE_COULDNT_RESOLVE_HOST, INET_E_RESOURCE_NOT_FOUND},
    {CURLE_COULDNT_CONNECT, INET_E_CANNOT_CONNECT},
    {CURLE_OPERATION_TIMEDOUT, INET_E_CONNECTION_TIMEOUT},
    {CURLE_PARTIAL_FILE, INET_E_DOWNLOAD_FAILURE},
    {CURLE_RECV_ERROR, INET_E_DOWNLOAD_FAILURE},
    {CURLE_SEND_ERROR, INET_E_DOWNLOAD_FAILURE},
    {CURLE_GOT_NOTHING, INET_E_DOWNLOAD_FAILURE},
    {CURLE_WEIRD_SERVER_REPLY, INET_E_DOWNLOAD_FAILURE},
    {CURLE_ABORTED_BY_CALLBACK, E_ABORT},
    {CURLE_OUT_OF_MEMORY, E_OUTOFMEMORY},
    {CURLE_LOGIN_DENIED, INET_E_AUTHENTICATION_REQUIRED},
    {CURLE_REMOTE_ACCESS_DENIED, STG_E_ACCESSDENIED},
    {CURLE_REMOTE_FILE_NOT_FOUND, INET_E_OBJECT_NOT_FOUND},
    {CURLE_FILE_COULDNT_READ_FILE, INET_E_OBJECT_NOT_FOUND},
    {CURLE_TOO_MANY_REDIRECTS, INET_E_REDIRECT_FAILED},
    {CURLE_RANGE_ERROR, INET_E_DATA_NOT_AVAILABLE},
    {CURLE_SSL_CONNECT_ERROR, INET_E_SECURITY_PROBLEM},
    {CURLE_SSL_CERTPROBLEM, INET_E_SECURITY_PROBLEM},
    {CURLE_SSL_CIPHER, INET_E_SECURITY_PROBLEM},
    {CURLE_SSL_CACERT_BADFILE, INET_E_SECURITY_PROBLEM},
    {CURLE_SSL_ISSUER_ERROR, ERROR_INTERNET_INVALID_CA},
};

struct TVerifyMapping {
    long VerifyResult; // OpenSSL's X509_V_ERR_* numbers
    HRESULT Result;
};

constexpr TVerifyMapping kVerifyResults[] = {
    {9, ERROR_INTERNET_SEC_CERT_DATE_INVALID},  // not yet valid
    {10, ERROR_INTERNET_SEC_CERT_DATE_INVALID}, // expired
    {18, ERROR_INTERNET_INVALID_CA},            // self-signed
    {19, ERROR_INTERNET_INVALID_CA},            // self-signed in chain
    {20, ERROR_INTERNET_INVALID_CA},            // issuer unknown
    {21, ERROR_INTERNET_INVALID_CA},            // leaf cannot be verified
    {23, ERROR_INTERNET_SEC_CERT_REVOKED},
    {62, ERROR_INTERNET_SEC_CERT_CN_INVALID}, // host name mismatch
};

} // namespace

// TCurlTransfer::Finished also uses this to decide whether to raise a SecurityProblem event. Other
// TLS failures, such as CURLE_SSL_CONNECT_ERROR, are left out and so end the transfer without that
// question.
bool IsCertificateProblem(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION;
}

// The result can be a bare WinINet number such as ERROR_INTERNET_INVALID_CA, so TCurlTransfer::End
// passes it through HResultFromWinInet before the binding sees it.
HRESULT HResultFromCurl(CURLcode code, long sslVerifyResult) {
    if (IsCertificateProblem(code)) {
        // A verify result of 10 returns ERROR_INTERNET_SEC_CERT_DATE_INVALID from this loop; 7 has
        // no row and becomes ERROR_INTERNET_SEC_CERT_ERRORS.
        for (const TVerifyMapping& m : kVerifyResults)
            if (m.VerifyResult == sslVerifyResult)
                return m.Result;
        // libcurl checks the host name itself after a chain that verified.
        return sslVerifyResult == 0 ? ERROR_INTERNET_SEC_CERT_CN_INVALID
                                    : ERROR_INTERNET_SEC_CERT_ERRORS;
    }
    for (const TCurlMapping& m : kCurlResults)
        if (m.Code == code)
            return m.Result;
    // An unlisted code, such as CURLE_WRITE_ERROR, must never pass for S_OK.
    return INET_E_DOWNLOAD_FAILURE;
}
