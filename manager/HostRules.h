// Rules for the downloads from one host, as [Host NAME] sections of Options.ini keep them:
// how many connections it gets, how fast all its downloads together may receive, and the
// user agent and referer it is sent. A rule for a name covers its subdomains too.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

struct THostRule {
    QString Host;           // in lower case
    int Connections = 0;    // the most at once, all its downloads together; 0: the common cap
    int64_t SpeedLimit = 0; // KiB a second, all its downloads together; 0: none of its own
    QString UserAgent;      // sent as it stands; empty: the list's
    QString Referer;        // empty: none
};

// The [Host NAME] sections of the settings file, in their order.
std::vector<THostRule> ReadHostRules(const QString& settingsFile);
// Writes the rules as [Host NAME] sections, in place of those there were; false, with why,
// when the file cannot be written.
bool WriteHostRules(const QString& settingsFile, const std::vector<THostRule>& rules,
                    QString* error);
// The rule of the host itself, else of its nearest parent domain; null for none.
const THostRule* RuleForHost(const std::vector<THostRule>& rules, const QString& host);
