/*
 * Keeps download settings per host in ini sections named "Host " and the host, and finds the rule
 * that applies to a host. Reading lower-cases the names, writing replaces all such sections
 * together, and the lookup tries the full name before its parent domains.
 */
#include "HostRules.h"

#include "inifile.h"

namespace {

const QString kPrefix = QStringLiteral("Host ");

} // namespace

std::vector<THostRule> ReadHostRules(const QString& settingsFile) {
    const TIniFile ini(settingsFile);
    std::vector<THostRule> rules;
    for (const QString& section : ini.ReadSections()) {
        if (!section.startsWith(kPrefix, Qt::CaseInsensitive))
            continue;
        THostRule rule;
        rule.Host = section.mid(kPrefix.size()).trimmed().toLower();
        if (rule.Host.isEmpty())
            continue;
        // A missing or negative number becomes 0.
        rule.Connections = std::max(0, ini.ReadInteger(section, QStringLiteral("Connections"), 0));
        rule.SpeedLimit = std::max(0, ini.ReadInteger(section, QStringLiteral("SpeedLimit"), 0));
        rule.UserAgent = ini.ReadString(section, QStringLiteral("UserAgent"), QString());
        rule.Referer = ini.ReadString(section, QStringLiteral("Referer"), QString());
        rules.push_back(std::move(rule));
    }
    return rules;
}

bool WriteHostRules(const QString& settingsFile, const std::vector<THostRule>& rules,
                    QString* error) {
    // In one write: a full disk keeps the rules there were.
    std::vector<TIniFile::TSection> sections;
    for (const THostRule& rule : rules)
        sections.push_back({kPrefix + rule.Host,
                            {{QStringLiteral("Connections"), QString::number(rule.Connections)},
                             {QStringLiteral("SpeedLimit"), QString::number(rule.SpeedLimit)},
                             {QStringLiteral("UserAgent"), rule.UserAgent},
                             {QStringLiteral("Referer"), rule.Referer}}});
    TIniFile ini(settingsFile);
    // The test matches every rule's section, also those no longer in the vector, so deleted rules
    // vanish while other sections stay.
    const bool ok = ini.ReplaceSections(
        [](const QString& name) { return name.startsWith(kPrefix, Qt::CaseInsensitive); },
        sections);
    if (!ok && error)
        *error = ini.LastError();
    return ok;
}

// The result points into rules and lasts only while that vector is unchanged; null means no match.
// The comparison minds case, so host has to be in lower case like the rules read above.
const THostRule* RuleForHost(const std::vector<THostRule>& rules, const QString& host) {
    // The host itself, then each parent domain in turn: "dl.example.org", "example.org".
    for (qsizetype at = 0; at >= 0 && at < host.size();) {
        const QStringView name = QStringView(host).sliced(at);
        for (const THostRule& rule : rules)
            if (rule.Host == name)
                return &rule;
        // For "dl.example.org" at goes from 0 to 3 ("example.org"), then 11 ("org"), then -1,
        // which ends the loop.
        at = host.indexOf(QLatin1Char('.'), at);
        at = at < 0 ? -1 : at + 1;
    }
    return nullptr;
}
