/*
 * Checks which text events a job fires for a status code, and that the busy state and the bits of
 * the code reach the handlers unchanged. Both tests obtain an idle job from an address that fails
 * its syntax check, then call ReportStatus on it directly, so no transfer takes part. Recorder and
 * handlers are attached after that Download, which keeps its own report out of the results.
 */
#include "EventRecorder.h"

#include "CaseNames.h"

#include <gtest/gtest.h>

namespace {

using testcase::PrintTo;

struct TRoutingCase {
    const char* Name;
    int32_t Code;
    bool WithErrorText;
    QStringList Expected; // between the busy line and the progress line
};

class ReportRouting : public testing::TestWithParam<TRoutingCase> {};

TEST_P(ReportRouting, FiresTextEventsByCodeRange) {
    TUrlDownload d;
    TBSCB* job = d.Download("http://bad host/"); // fails its syntax check and stays idle
    TEventRecorder r(d);
    if (!GetParam().WithErrorText)
        d.OnErrorText = nullptr;
    job->ReportStatus(GetParam().Code, false, 0, 0, "text", "", "", "", "", "status");

    QStringList expected{"busy:0"};
    expected << GetParam().Expected;
    expected << QStringLiteral("progress:%1:status").arg(GetParam().Code);
    EXPECT_EQ(Joined(r.Lines), Joined(expected));
}

// An error code gives three lines in this order, the middle one with an empty response text.
const QStringList kErrorTrio12001{"error:Error: 12001 ", "respond:", "status:Download Error."};
const QStringList kErrorTrioMinus{"error:Error: -10001 ", "respond:", "status:Download Error."};

// The rows sit on both sides of each limit: 98 still gives a status text and 99 nothing, 505 a
// response and 506 nothing, 12001 and -10001 an error where 12000 and -10000 give none.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReportRouting,
    testing::Values(TRoutingCase{"Zero", 0, true, {"status:OK", "respond:OK"}},
                    TRoutingCase{
                        "LastBindStatusRange", 98, true, {"status:Unknown Bindstatus: 98"}},
                    TRoutingCase{"NinetyNine", 99, true, {}},
                    TRoutingCase{"Http505", 505, true, {"respond:HTTP Version Not Supported"}},
                    TRoutingCase{"Http506", 506, true, {}},
                    TRoutingCase{"WinInet12000", 12000, true, {}},
                    TRoutingCase{"WinInet12001", 12001, true, kErrorTrio12001},
                    TRoutingCase{"WinInet12001Unassigned", 12001, false, {}},
                    TRoutingCase{"MinusTenThousand", -10000, true, {}},
                    TRoutingCase{"MinusTenThousandOne", -10001, true, kErrorTrioMinus},
                    TRoutingCase{"MinusTenThousandOneUnassigned", -10001, false, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ReportStatus, BusyChangeFiresEveryTimeAndPassesCodeBitsUnchanged) {
    TUrlDownload d;
    TBSCB* job = d.Download("http://bad host/");
    uint32_t seenCode = 0;
    int busyEvents = 0;
    d.OnBusyStateChange = [&](TComponent* sender) {
        EXPECT_EQ(sender, &d);
        ++busyEvents;
    };
    d.OnProgress = [&](TBSCB* sender, uint64_t, uint64_t, uint32_t code, const QString&,
                       const QString&, const QString&, const QString&, const QString&,
                       const QString&) {
        EXPECT_EQ(sender, job);
        seenCode = code;
    };
    // Both calls report the same idle state, yet each fires the busy event. E_ABORT is negative as
    // an HRESULT and arrives as the unsigned 0x80004004.
    job->ReportStatus(E_ABORT, false, 0, 0, {}, {}, {}, {}, {}, {});
    job->ReportStatus(E_ABORT, false, 0, 0, {}, {}, {}, {}, {}, {});
    EXPECT_EQ(busyEvents, 2);
    EXPECT_EQ(seenCode, 0x80004004u);
    EXPECT_FALSE(d.Busy());
    job->ReportStatus(0, true, 0, 0, {}, {}, {}, {}, {}, {});
    EXPECT_TRUE(d.Busy());
}

} // namespace
