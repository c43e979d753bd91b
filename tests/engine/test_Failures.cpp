// How a download failed, as every front end says it: the class of the exit table and the line.
#include "Failures.h"
#include "StatusTexts.h"
#include "systemmessages.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// Each row's result goes through both FailureClassOf and FailureText with the same address, so the
// expected lines show what is taken from the URL: the host and port 8080 when connecting or
// waiting fails, the host alone when the name is not found.
TEST(Failures, EachResultHasItsClassAndItsLine) {
    const struct {
        const char* Name;
        HRESULT Result;
        // Filled only for Refused, where it ends the line after the colon; the other rows pass an
        // empty string, so their lines must come from the result and the URL.
        const char* Reason; // the system's words, where a transfer had them
        TFailureClass Class;
        // Empty for Saved but also for BrokenAnswer, which has a class and no line: an empty text
        // does not mean success.
        const char* Line;
    } rows[] = {
        {"Saved", S_OK, "", fcNone, ""},
        {"Refused", INET_E_CANNOT_CONNECT, "Connection refused", fcNetwork,
         "Failed to connect to h.test port 8080: Connection refused"},
        {"NoSuchHost", INET_E_RESOURCE_NOT_FOUND, "", fcNetwork, "Could not resolve host: h.test"},
        {"TimedOut", INET_E_CONNECTION_TIMEOUT, "", fcNetwork,
         "Timed out waiting for data from h.test port 8080"},
        {"NotFound", HResultFromHttpStatus(404), "", fcServerRefusal, "HTTP 404 Not Found"},
        {"LoginWanted", HResultFromHttpStatus(401), "", fcAuthentication, "HTTP 401 Unauthorized"},
        {"DigestDiffers", CRYPT_E_HASH_VALUE, "", fcDigest,
         "the file's digest is not the one it should have; the next run fetches it whole again"},
        {"DiskFull", HResultFromErrno(ENOSPC), "", fcLocal,
         "There is not enough space on the disk."},
        {"NoDescriptors", HResultFromErrno(EMFILE), "", fcLocal, "Too many open files"},
        {"BrokenAnswer", INET_E_DATA_NOT_AVAILABLE, "", fcProtocol, ""},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message, since the expectations don't stop the loop.
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(FailureClassOf(row.Result), row.Class);
        EXPECT_EQ(FailureText(row.Result, "http://h.test:8080/f.bin", QString(), row.Reason)
                      .toStdString(),
                  row.Line);
    }
}

TEST(Failures, ATextLosesItsResultNumber) {
    EXPECT_EQ(WithoutResultNumber("Error: -2146697211 The server name could not be resolved."),
              "The server name could not be resolved.");
    // A number alone is not cut: without the "Error: " prefix, 404 stays.
    EXPECT_EQ(WithoutResultNumber("HTTP 404 Not Found"), "HTTP 404 Not Found");
}

} // namespace
