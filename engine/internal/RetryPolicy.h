// Which failures of a download are worth another try, and how long to wait before it. Pure.
#pragma once

#include "results.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>

class TRetryPolicy {
public:
    // At most `retries` tries after the first, the first of them `firstDelayMs` after the
    // failure.
    // `longestWaitMs` bounds each pause; `refused`: whether a refused connection counts as
    // transient.
    TRetryPolicy(int32_t retries, int32_t firstDelayMs, int64_t longestWaitMs = kLongestWaitMs,
                 bool refused = true)
        : FRetries(retries), FFirstDelayMs(firstDelayMs), FLongestWaitMs(longestWaitMs),
          FRefused(refused) {}

    // Whether a failure after `retriesSoFar` retries is worth another one.
    bool Allows(HRESULT failure, int retriesSoFar) const {
        return retriesSoFar < FRetries && IsTransient(failure) &&
               (FRefused || failure != INET_E_CANNOT_CONNECT);
    }
    // The pause before retry number `retry` (from 1): the first delay doubled for each next
    // one, or what the server's Retry-After names; never more than the longest wait.
    int64_t DelayMs(int retry, const QString& retryAfter, const QDateTime& now) const;

    static constexpr int64_t kLongestWaitMs = int64_t(3600) * 1000;

    // Takes a wait from a budget shared by several downloads (and threads): false, and the
    // budget untouched, when what is left is less.
    static bool TakeWait(std::atomic<int64_t>& budget, int64_t waitMs) {
        int64_t left = budget.load();
        do {
            if (left < waitMs)
                return false;
        } while (!budget.compare_exchange_weak(left, left - waitMs));
        return true;
    }

    // A failure that another try may well not meet: the connection, the time, or a server that
    // says it cannot answer now.
    static bool IsTransient(HRESULT failure);
    // Retry-After in seconds from now: a count of seconds or an HTTP date; -1 when it is
    // neither.
    static int64_t RetryAfterSeconds(const QString& value, const QDateTime& now);

private:
    int32_t FRetries;
    int32_t FFirstDelayMs;
    int64_t FLongestWaitMs;
    bool FRefused;
};

// An HTTP date in any of its forms, in UTC; invalid when the text is none.
QDateTime ParseHttpDate(const QString& value);
