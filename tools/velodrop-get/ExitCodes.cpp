#include "ExitCodes.h"

TExitCode ExitCodeOf(HRESULT result) {
    if (SUCCEEDED(result))
        return ecSaved;
    if (result == CRYPT_E_HASH_VALUE)
        return ecDigest;
    if (IsHttpStatusFailure(result)) {
        const uint32_t status = HttpStatusOf(result);
        return status == 401 || status == 407 ? ecAuthentication : ecServerRefusal;
    }
    const auto u = static_cast<uint32_t>(result);
    if ((u & 0xFFFF0000u) == 0x80070000u) { // the system's errors; WinINet's are 12000 to 12999
        const uint32_t number = u & 0xFFFFu;
        if (number < 12000 || number >= 13000)
            return ecLocalFile;
        switch (number) {
        case 12037: // the certificate's dates, name, authority, revocation; the channel
        case 12038:
        case 12044:
        case 12045:
        case 12055:
        case 12057:
        case 12157:
        case 12169:
        case 12170:
            return ecTls;
        case 12152: // an answer that does not parse
            return ecProtocol;
        default:
            return ecNetwork;
        }
    }
    switch (result) {
    case INET_E_CANNOT_CONNECT:
    case INET_E_RESOURCE_NOT_FOUND:
    case INET_E_CONNECTION_TIMEOUT:
    case INET_E_DOWNLOAD_FAILURE:
    case INET_E_NO_SESSION:
        return ecNetwork;
    case INET_E_SECURITY_PROBLEM:
        return ecTls;
    case INET_E_AUTHENTICATION_REQUIRED:
        return ecAuthentication;
    case INET_E_REDIRECT_FAILED:
    case INET_E_UNKNOWN_PROTOCOL:
    case INET_E_INVALID_URL:
    case INET_E_INVALID_REQUEST:
    case INET_E_DATA_NOT_AVAILABLE:
    case MK_E_SYNTAX:
        return ecProtocol;
    default:
        return ecGeneric;
    }
}

const char* ExitCodeHelp() {
    return "Exit codes (the highest that occurred): 0 all saved, 1 other failure, 2 bad usage,\n"
           "3 local file or system error (a folder, a file, standard output), 4 network\n"
           "failure, 5 TLS failure, 6 authentication, 7 protocol error, 8 server error\n"
           "answer, 9 digest mismatch, 130 interrupted.";
}
