// A download in pieces with scripted connections: what the binding gets when pieces fail, when
// the one connection left answers amiss, and when a slow connection's piece is fetched again.
#include "segmentedtransfer.h"
#include "wininet.h"

#include "TestFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kSize = 5u << 20; // two pieces and a half
const QByteArray kBody = Pattern(qsizetype(kSize));

// How a scripted connection answers.
enum class TWay {
    Serve,  // the bytes asked for, a block a tick
    Fail,   // a failed connection before any answer
    Misfit, // a 206 of another version
};

// What the connections saw, for the test to look at afterwards.
struct TConnectionLog {
    int Made = 0;
    int Failed = 0;            // connections that ended with a failure
    std::vector<int> CutEarly; // connections cut while the download still ran, by number
    const bool* Stopped = nullptr;
};

// A connection that answers from the body above as the row says.
class TScriptedConnection final : public TPieceConnection {
public:
    TScriptedConnection(int number, TProtocolSink* sink, TWay way, int blockEveryMs, uint64_t block,
                        int stopAfterBlocks, TConnectionLog& log)
        : FNumber(number), FSink(sink), FWay(way), FEveryMs(blockEveryMs), FBlock(block),
          FStopAfter(stopAfterBlocks), FLog(log) {
        ++FLog.Made;
    }
    ~TScriptedConnection() override { FTimer.stop(); }

    void Start() override { Queue(TProtocolEvent::BeginTransaction); }
    void Send(const TProtocolRequest& request) override { Answer(request); }
    void SendSettled(const TProtocolRequest& request) override { Answer(request); }
    void Redirect(const TProtocolRequest&) override {}
    void Credentials(const TProtocolRequest&) override {}
    void SecurityAnswer(const TProtocolRequest&) override {}
    void DataDelivered() override {}
    void Cancel() override {
        if (!FEnded && !*FLog.Stopped)
            FLog.CutEarly.push_back(FNumber);
        FEnded = true;
        FTimer.stop();
    }

private:
    void Queue(TProtocolEvent::TKind kind, ULONG status = 0, const QString& text = {},
               HRESULT result = S_OK) {
        TProtocolEvent e;
        e.Kind = kind;
        e.StatusCode = status;
        e.Text = text;
        e.Result = result;
        FSink->QueueEvent(std::move(e));
        FSink->Flush();
    }
    void Answer(const TProtocolRequest& request) {
        static const QRegularExpression kRange(QStringLiteral("Range: bytes=(\\d+)-(\\d*)"));
        const QRegularExpressionMatch m = kRange.match(request.AdditionalHeaders);
        FAt = m.hasMatch() ? m.captured(1).toULongLong() : 0;
        FEnd = m.hasMatch() && !m.captured(2).isEmpty() ? m.captured(2).toULongLong() + 1 : kSize;
        // A failing connection fails after a block's time; the others answer at once.
        QTimer::singleShot(FWay == TWay::Fail ? FEveryMs : 0, &FTimer,
                           [this, ranged = m.hasMatch()] { Respond(ranged); });
    }
    void Respond(bool ranged) {
        if (FEnded)
            return;
        if (FWay == TWay::Fail) {
            End(INET_E_DOWNLOAD_FAILURE);
            return;
        }
        const QString etag = FWay == TWay::Misfit ? "\"other\"" : "\"v1\"";
        QString head =
            ranged ? QStringLiteral("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %1-%2/%3"
                                    "\r\nContent-Length: %4\r\n")
                         .arg(FAt)
                         .arg(FEnd - 1)
                         .arg(kSize)
                         .arg(FEnd - FAt)
                   : QStringLiteral("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: "
                                    "%1\r\n")
                         .arg(kSize);
        head += QStringLiteral("ETag: ") + etag + QStringLiteral("\r\n\r\n");
        Queue(TProtocolEvent::Response, ranged ? 206 : 200, head);
        if (FWay == TWay::Misfit) {
            End(S_OK);
            return;
        }
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
        FTimer.start(FEveryMs);
    }
    void Tick() {
        if (FEnded)
            return;
        if (FStopAfter == 0) {
            End(INET_E_DOWNLOAD_FAILURE); // cut off in the middle
            return;
        }
        --FStopAfter;
        const uint64_t n = std::min(FBlock, FEnd - FAt);
        FSink->AppendData(kBody.constData() + FAt, n);
        FAt += n;
        TProtocolEvent data;
        data.Kind = TProtocolEvent::Data;
        data.WithProgress = true;
        FSink->QueueEvent(std::move(data));
        FSink->Flush();
        if (FAt >= FEnd) {
            TProtocolEvent last;
            last.Kind = TProtocolEvent::Data;
            last.Last = true;
            FSink->QueueEvent(std::move(last));
            End(S_OK);
        }
    }
    void End(HRESULT result) {
        if (FAILED(result))
            ++FLog.Failed;
        FEnded = true;
        FTimer.stop();
        Queue(TProtocolEvent::Stop, 0, {}, result);
    }

    int FNumber;
    TProtocolSink* FSink;
    TWay FWay;
    int FEveryMs;
    uint64_t FBlock;
    int FStopAfter; // blocks before the connection is cut; -1 for never
    TConnectionLog& FLog;
    QTimer FTimer;
    uint64_t FAt = 0, FEnd = 0;
    bool FEnded = false;
};

// The binding's side: it keeps the bytes and the stop, and sends the first request when the
// first connection asks for it.
class TBindingSide final : public TProtocolSink {
public:
    void AppendData(const char* data, size_t size) override { Bytes.append(data, qsizetype(size)); }
    void QueueEvent(TProtocolEvent event) override {
        if (event.Kind == TProtocolEvent::BeginTransaction)
            QTimer::singleShot(0, [this] { Transfer->Send(Request); });
        if (event.Kind == TProtocolEvent::Stop) {
            Stopped = true;
            Result = event.Result;
        }
    }
    void Flush() override {}
    uint64_t BufferedBytes() const override { return 0; } // the job reads at once

    TProtocolTransfer* Transfer = nullptr;
    TProtocolRequest Request;
    QByteArray Bytes;
    bool Stopped = false;
    HRESULT Result = E_PENDING;
};

struct TPiecesCase {
    const char* Name;
    int Connections;
    // How the n-th connection (0: the first) answers, given the failures so far, how fast,
    // and after how many blocks it is cut (-1: never).
    std::function<TWay(int n, int failures)> Way;
    std::function<int(int n)> BlockEveryMs;
    std::function<int(int n)> CutAfter;
    HRESULT Result;
    std::function<void(const TConnectionLog&)> Check;
    int64_t Budget = -1; // the process's room for pieces ahead; -1: as it is
};

void PrintTo(const TPiecesCase& c, std::ostream* os) {
    *os << c.Name;
}

class ScriptedPieces : public testing::TestWithParam<TPiecesCase> {};

TEST_P(ScriptedPieces, TheBindingGetsTheRightBytesOrTheFailure) {
    const TPiecesCase& c = GetParam();
    TConnectionLog log;
    TBindingSide binding;
    log.Stopped = &binding.Stopped;
    binding.Request.URL = QStringLiteral("http://scripted.test/f.bin");
    binding.Request.Connections = c.Connections;
    int made = 0;
    TSegmentedTransfer transfer(
        binding.Request, &binding, [&](const TProtocolRequest&, TProtocolSink* sink) {
            const int n = made++;
            // The first connection is slow enough to be split (a block of 64 KiB in 10 ms).
            return std::unique_ptr<TPieceConnection>(std::make_unique<TScriptedConnection>(
                n, sink, c.Way(n, log.Failed), c.BlockEveryMs(n), 64u << 10, c.CutAfter(n), log));
        });
    binding.Transfer = &transfer;
    const TTransferLimits before = CurrentTransferLimits();
    if (c.Budget >= 0) {
        TTransferLimits limits = before;
        limits.MaxPiecesAhead = c.Budget;
        SetTransferLimits(limits);
    }
    transfer.Start();
    QElapsedTimer clock;
    clock.start();
    while (!binding.Stopped && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    transfer.Cancel();
    SetTransferLimits(before);
    ASSERT_TRUE(binding.Stopped);
    EXPECT_EQ(binding.Result, c.Result) << std::hex << binding.Result;
    if (SUCCEEDED(c.Result)) {
        EXPECT_EQ(binding.Bytes.size(), kBody.size());
        EXPECT_TRUE(binding.Bytes == kBody) << "the bytes in order, each once";
    } else {
        EXPECT_TRUE(binding.Bytes == kBody.left(binding.Bytes.size())) << "a prefix, no more";
    }
    if (c.Check)
        c.Check(log);
}

const auto kFirst = [](int n) { return n == 0; };

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptedPieces,
    testing::Values(
        // Every piece's connection fails: after five the rest is the first connection's.
        TPiecesCase{"FivePiecesFailThenOneConnection", 3,
                    [](int n, int) { return kFirst(n) ? TWay::Serve : TWay::Fail; },
                    [](int) { return 10; }, [](int) { return -1; }, S_OK,
                    [](const TConnectionLog& log) {
                        // Two pieces run at once: the one still on its way when the fifth
                        // fails may fail too, and none after it.
                        EXPECT_GE(log.Failed, 5);
                        EXPECT_LE(log.Failed, 6) << "five failed pieces, then no more";
                        EXPECT_TRUE(std::find(log.CutEarly.begin(), log.CutEarly.end(), 0) ==
                                    log.CutEarly.end())
                            << "the first went on to the end";
                    }},
        // The first connection is cut and the pieces fail: the one connection that takes the
        // rest answers with another version, which ends the download.
        TPiecesCase{"MisfitDuringTheOneConnection", 3,
                    [](int n, int failures) {
                        return kFirst(n) ? TWay::Serve : failures < 5 ? TWay::Fail : TWay::Misfit;
                    },
                    [](int n) { return kFirst(n) ? 10 : 40; },
                    [](int n) { return kFirst(n) ? 12 : -1; }, INET_E_DOWNLOAD_FAILURE,
                    [](const TConnectionLog& log) {
                        EXPECT_GE(log.Failed, 5);
                        EXPECT_LE(log.Failed, 6)
                            << "the first and four pieces (and one on its way)";
                    }},
        // Other downloads hold all the room for pieces ahead, and the first connection is
        // cut after the split: the download still gets one connection and ends whole.
        TPiecesCase{"NoRoomLeftWhenTheLastConnectionIsCut",
                    3,
                    [](int, int) { return TWay::Serve; },
                    [](int) { return 10; },
                    [](int n) { return kFirst(n) ? 20 : -1; },
                    S_OK,
                    {},
                    0},
        // The first connection crawls on the front piece; the others are quick and, with
        // nothing else to do, fetch the rest of it again: the slow one is cut.
        TPiecesCase{"SlowConnectionCutWhileItsPieceIsFetchedAgain", 3,
                    [](int, int) { return TWay::Serve; }, [](int n) { return kFirst(n) ? 400 : 1; },
                    [](int) { return -1; }, S_OK,
                    [](const TConnectionLog& log) {
                        EXPECT_EQ(log.CutEarly, std::vector<int>{0}) << "the slow one is cut";
                    }}),
    [](const auto& info) { return std::string(info.param.Name); });

// The gate that lets piece connections start while the total rate still rises: each row is a
// call at a time (ms) with the bytes received by then (MB), the piece connections running and
// the downloads that may be split, and whether one more may start.
struct TGateCall {
    int64_t AtMs;
    uint64_t MB;
    bool May;
    int Extra = 0;
    int Downloads = 4;
};
struct TGateCase {
    const char* Name;
    std::vector<TGateCall> Calls;
};

class ConnectionGate : public testing::TestWithParam<TGateCase> {};

TEST_P(ConnectionGate, AllowsMoreWhileTheTotalRateRises) {
    TConnectionGate gate;
    for (const TGateCall& c : GetParam().Calls)
        EXPECT_EQ(gate.MayAdd(c.AtMs * 1000000, c.MB << 20, c.Downloads, c.Extra), c.May)
            << "at " << c.AtMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(Rows, ConnectionGate,
                         testing::Values(
                             // 100 MB/s before four more connections, 200 MB/s once they are under
                             // way: four more are allowed at once.
                             TGateCase{"PlainRise",
                                       {{0, 0, false},
                                        {100, 10, true},
                                        {120, 12, true, 3},
                                        {150, 15, false, 4},
                                        {200, 25, true, 4},
                                        {210, 26, true, 7},
                                        {220, 27, false, 8}}},
                             // A rise of 30 % where a bound server would give 100 %: not plain
                             // enough to be taken at once, and taken once judged.
                             TGateCase{"SmallRise",
                                       {{0, 0, false},
                                        {100, 100, true},
                                        {150, 150, false, 4},
                                        {200, 215, false, 4},
                                        {400, 475, true, 4}}},
                             // The link is full: with four more the total stays at 100 MB/s; they
                             // are taken back, and no other starts until a new step is due.
                             TGateCase{"AFullLink",
                                       {{0, 0, false},
                                        {100, 10, true},
                                        {150, 15, false, 4},
                                        {200, 20, false, 4},
                                        {400, 40, false, 4},
                                        {401, 40, false, 0},
                                        {1400, 140, true, 0}}},
                             // Of sixteen downloads, a quarter more connections are tried first,
                             // and half as many as run once that brought more.
                             TGateCase{"QuarterThenHalf",
                                       {{0, 0, false, 0, 16},
                                        {100, 10, true, 0, 16},
                                        {101, 10, true, 3, 16},
                                        {102, 10, false, 4, 16},
                                        {150, 15, false, 4, 16},
                                        {200, 25, true, 4, 16},
                                        {201, 25, true, 13, 16},
                                        {202, 25, false, 14, 16}}},
                             // Nothing has come yet: no step is judged against nothing.
                             TGateCase{"NothingYet",
                                       {{0, 0, false}, {100, 0, false}, {200, 10, true}}}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
