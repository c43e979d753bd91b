// Which failures are tried again, and after how long.
#include "RetryPolicy.h"
#include "wininet.h"

#include <gtest/gtest.h>

namespace {

TEST(RetryPolicy, TriesAgainOnlyWhatMayPassAndOnlySoOften) {
    struct {
        HRESULT Failure;
        bool Transient;
    } const rows[] = {
        {INET_E_CANNOT_CONNECT, true},
        {INET_E_DOWNLOAD_FAILURE, true},
        {INET_E_CONNECTION_TIMEOUT, true},
        {HResultFromHttpStatus(503), true},
        {HResultFromHttpStatus(429), true},
        {HResultFromHttpStatus(408), true},
        {HResultFromHttpStatus(404), false},
        {HResultFromHttpStatus(401), false},
        {HResultFromHttpStatus(204), false},
        {INET_E_DATA_NOT_AVAILABLE, false},
        {INET_E_REDIRECT_FAILED, false},
        {CRYPT_E_HASH_VALUE, false},
        {E_ABORT, false},
        {INET_E_INVALID_REQUEST, false},
    };
    // Two retries are allowed. The second argument of Allows counts those already made, so 0 and 1
    // may pass and 2 is refused even for a transient failure.
    const TRetryPolicy twice(2, 1000);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::hex);
        SCOPED_TRACE(row.Failure);
        EXPECT_EQ(twice.Allows(row.Failure, 0), row.Transient);
        EXPECT_EQ(twice.Allows(row.Failure, 1), row.Transient);
        EXPECT_FALSE(twice.Allows(row.Failure, 2)) << "no more than asked for";
    }
    // With no retries asked for, even a transient failure is final at the first attempt.
    EXPECT_FALSE(TRetryPolicy(0, 1000).Allows(INET_E_CANNOT_CONNECT, 0));
    // Without refused connections: those end at once, a time-out still tries again.
    const TRetryPolicy noRefused(2, 1000, TRetryPolicy::kLongestWaitMs, false);
    EXPECT_FALSE(noRefused.Allows(INET_E_CANNOT_CONNECT, 0));
    EXPECT_TRUE(noRefused.Allows(INET_E_CONNECTION_TIMEOUT, 0));
    EXPECT_TRUE(noRefused.Allows(HResultFromHttpStatus(503), 0));
}

TEST(RetryPolicy, WaitsDoubleUnlessTheServerNamesItsOwn) {
    // A fixed present makes the dates below countable: from 07:27:40 to 07:28:00 are 20 s, hence
    // 20000 ms.
    const QDateTime now = QDateTime::fromString("2026-10-21T07:27:40Z", Qt::ISODate);
    const TRetryPolicy policy(5, 1000);
    // The own delay is 1000 ms doubled for each further retry: 1000, 2000, 4000. A value from the
    // server replaces it, so retry 2 with "7" waits 7000 and not 2000, and " 0 " means no wait at
    // all. Retry 40 would double 39 times; the limit of an hour has to hold there too, without an
    // overflow.
    struct {
        int Retry;
        const char* RetryAfter;
        int64_t DelayMs;
    } const rows[] = {
        {1, "", 1000},
        {2, "", 2000},
        {3, "", 4000},
        {2, "7", 7000},
        {1, " 0 ", 0},
        {1, "Wed, 21 Oct 2026 07:28:00 GMT", 20000},     // an HTTP date, 20 s ahead
        {1, "Wed, 21 Oct 2026 07:27:00 GMT", 0},         // already past
        {1, "Wednesday, 21-Oct-26 07:28:00 GMT", 20000}, // the obsolete forms
        {1, "Wed Oct 21 07:28:00 2026", 20000},
        {1, "soon", 1000},            // no number, no date: the own delay
        {1, "99999999", 3600 * 1000}, // never more than an hour
        {40, "", 3600 * 1000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.RetryAfter);
        EXPECT_EQ(policy.DelayMs(row.Retry, QString::fromLatin1(row.RetryAfter), now), row.DelayMs);
    }
}

TEST(RetryPolicy, NoWaitIsLongerThanTheLongestAskedFor) {
    const QDateTime now = QDateTime::fromString("2026-10-21T07:27:40Z", Qt::ISODate);
    const TRetryPolicy capped(5, 1000, 5000);
    // The cap of 5000 ms holds for each source of a delay: 3600 s from the server, a date 3620 s
    // ahead, and the fifth own delay, which would be 16000. The 2 s of the last check lie below it
    // and stay as they are.
    EXPECT_EQ(capped.DelayMs(1, "3600", now), 5000);
    EXPECT_EQ(capped.DelayMs(1, "Wed, 21 Oct 2026 08:28:00 GMT", now), 5000);
    EXPECT_EQ(capped.DelayMs(5, "", now), 5000);
    EXPECT_EQ(capped.DelayMs(1, "2", now), 2000);
}

} // namespace
