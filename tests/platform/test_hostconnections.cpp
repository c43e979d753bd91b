// Connections to each host, all downloads together: a cap for all hosts and caps of their
// own, a first connection and pieces beside it, and HTTP/2 counting a thread's downloads once.
#include "hostconnections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each letter a step on a host (t: first on thread 0, u: first on thread 1, p: a piece,
// g: the last one taken goes back, m: the host speaks HTTP/2), and what the steps answer in
// turn ('+' taken, '-' refused, '.' no answer); then the connections in use.
struct TCapCase {
    const char* Name;
    int Most;
    int OwnMost; // a cap of its own for example (covering a.example), or -1
    const char* Steps;
    const char* Answers;
    int InUse;
};

class Caps : public testing::TestWithParam<TCapCase> {};

TEST_P(Caps, CountEveryConnectionToTheHost) {
    const TCapCase& c = GetParam();
    HostConnections::SetMostPerHost(c.Most);
    HostConnections::SetMostFor(c.OwnMost >= 0 ? QHash<QString, int>{{"example", c.OwnMost}}
                                               : QHash<QString, int>{});
    // A host of its own for each case, under a.example and example.
    const QString host = QString::fromLatin1(c.Name).toLower() + ".a.example";
    std::vector<THostSlot> held;
    std::string answers;
    for (const char* s = c.Steps; *s; ++s) {
        THostSlot slot;
        bool taken = false;
        switch (*s) {
        case 't':
        case 'u':
            taken = HostConnections::TakeFirst(host, *s == 't' ? 0 : 1, &slot);
            break;
        case 'p':
            taken = HostConnections::TakePiece(host, &slot);
            break;
        case 'g':
            held.pop_back(); // given back as it goes
            answers += '.';
            continue;
        case 'm':
            HostConnections::Multiplexed(host);
            answers += '.';
            continue;
        }
        answers += taken ? '+' : '-';
        if (taken)
            held.push_back(std::move(slot));
    }
    EXPECT_EQ(answers, c.Answers);
    EXPECT_EQ(HostConnections::InUse(host), c.InUse);
    held.clear();
    EXPECT_EQ(HostConnections::InUse(host), 0) << "every connection went back with its holder";
    HostConnections::SetMostPerHost(0);
    HostConnections::SetMostFor({});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Caps,
    // Without any cap nothing is counted.
    testing::Values(TCapCase{"NoCap", 0, -1, "tttpp", "+++++", 0},
                    TCapCase{"FirstsThenRefused", 2, -1, "ttt", "++-", 2},
                    // A download's pieces count as connections of their own.
                    TCapCase{"PiecesCount", 3, -1, "tppp", "+++-", 3},
                    TCapCase{"OneGivenBackMakesRoom", 2, -1, "ttgt", "++.+", 2},
                    // Over HTTP/2 a thread's downloads share one connection; another thread
                    // makes its own.
                    TCapCase{"Http2CountsAThreadOnce", 2, -1, "tmtttuu", "+.+++++", 2},
                    TCapCase{"Http2ThreadsStillCapped", 1, -1, "tmu", "+.-", 1},
                    // The parent domain's own cap holds for its subdomain, above the common
                    // one; 0 there lifts the cap.
                    TCapCase{"ParentDomainsCap", 8, 1, "tt", "+-", 1},
                    TCapCase{"ParentDomainLiftsIt", 1, 0, "ttt", "+++", 3}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(HostConnections, AWaitingDownloadIsWokenWhenOneComesBack) {
    HostConnections::SetMostPerHost(1);
    int woken = 0;
    const int watch = HostConnections::AddOnRoom([&] { ++woken; });
    {
        THostSlot first, second;
        ASSERT_TRUE(HostConnections::TakeFirst("w.example", 0, &first));
        HostConnections::Give(&first);
        EXPECT_EQ(woken, 0) << "nobody waited";
        ASSERT_TRUE(HostConnections::TakeFirst("w.example", 0, &first));
        EXPECT_FALSE(HostConnections::TakeFirst("w.example", 0, &second));
    }
    EXPECT_EQ(woken, 1);
    HostConnections::RemoveOnRoom(watch);
    HostConnections::SetMostPerHost(0);
}

TEST(HostConnections, HostOfAnAddressIsItsNameInLowerCase) {
    EXPECT_EQ(HostConnections::HostOf("https://User:pw@Dl.Example.ORG:8443/a?b"), "dl.example.org");
    EXPECT_EQ(HostConnections::HostOf("not an address"), "");
}

} // namespace
