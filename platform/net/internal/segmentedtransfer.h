// One HTTP download over several connections: a transfer like any other to its binding, which
// still gets one response and the bytes in order.
#pragma once

#include "bufferpool.h"
#include "protocol.h"

#include <QElapsedTimer>
#include <QObject>

#include <deque>
#include <memory>
#include <vector>

#include <functional>

// One connection of a download in pieces: a transfer that may also be sent at once, without a
// BeginTransaction, when its request is settled (a piece's, or the one connection's that
// finishes what the pieces left).
class TPieceConnection : public TProtocolTransfer {
public:
    virtual void SendSettled(const TProtocolRequest& request) = 0;
};

// Makes the transfer of one connection, feeding the sink: libcurl's, or a test's own.
using TConnectionMaker =
    std::function<std::unique_ptr<TPieceConnection>(const TProtocolRequest&, TProtocolSink*)>;

// Whether more connections still bring more, while several downloads run: one is split, and
// the others wait to see whether the bytes of all downloads together came faster with it.
// When they did, they are split too (for a while, then it is tried again); when they did not,
// the link (not the server) is the bound: the others keep one connection for a while, since
// more would only cost memory and turns. The first split is tried once a rate is known.
// now: a monotonic time in ns; bytes: what every transfer of the process has received.
class TSplitGate {
public:
    bool MaySplit(int64_t now, uint64_t bytes);
    static constexpr int64_t kSampleMs = 100;
    static constexpr int64_t kJudgeMs = 300; // the new connections under way, and measured
    static constexpr int64_t kFullMs = 3000; // then another split is tried
    static constexpr int64_t kOpenMs = 3000; // every split is let through, then tried again
    static constexpr double kRise = 1.1;

private:
    bool FSampled = false;
    int64_t FSampleNs = 0;
    uint64_t FSampleBytes = 0;
    double FRate = 0;
    bool FJudging = false;
    int64_t FSplitNs = 0;
    uint64_t FSplitBytes = 0;
    double FRateBefore = 0;
    int64_t FFullUntil = 0;
    int64_t FOpenUntil = 0;
};

class TSegmentedTransfer final : public TProtocolTransfer {
public:
    // Bytes of one piece: one ranged request each.
    static constexpr uint64_t kPieceSize = 2u << 20;

    // Its connections are libcurl transfers unless `connect` makes them.
    TSegmentedTransfer(const TProtocolRequest& request, TProtocolSink* sink,
                       TConnectionMaker connect = {});
    ~TSegmentedTransfer() override;

    void Start() override;
    void Send(const TProtocolRequest& request) override;
    void Redirect(const TProtocolRequest& request) override;
    void Credentials(const TProtocolRequest& request) override;
    void SecurityAnswer(const TProtocolRequest& request) override;
    void DataDelivered() override;
    void Cancel() override;
    void SetMaxReceiveSpeed(int64_t bytesPerSecond) override;
    uint64_t BytesReceived() const override { return FReceived; }

private:
    struct TPiece {
        uint64_t Begin = 0;
        uint64_t End = 0;
        uint64_t Filled = 0; // Begin..Filled has come, in one run from Begin
        int Fetchers = 0;    // connections working on it
        TBlockQueue Buffer;  // what of it has come and is not yet with the binding
        uint64_t Room = 0;   // what it holds of the process's budget for pieces ahead
    };

    // One connection: a libcurl transfer and the sink it feeds.
    class TFetcher;

    // The download's course. Every change goes through MoveTo, which knows the allowed ones.
    enum class TPhase {
        Single,    // one connection; everything goes to the binding as it comes
        Probing,   // the answer allows pieces; the first connection's speed is measured
        Segmented, // pieces over several connections
        Fallback,  // an answer did not fit: one connection finishes what is missing
        Ended,     // the Stop is queued
        Cancelled,
    };
    static const char* Name(TPhase phase);
    void MoveTo(TPhase next);
    bool Split() const { return FPhase == TPhase::Segmented || FPhase == TPhase::Fallback; }

    // Called by the fetchers, also inside libcurl's callbacks: they only store and schedule.
    void Receive(TFetcher& fetcher, const char* data, size_t size);
    void FetcherEvent(TFetcher& fetcher, TProtocolEvent event);
    uint64_t BufferedFor(const TFetcher& fetcher) const;
    void ScheduleTurn();

    // The first connection's answer: whether and how it can be fetched in pieces.
    void ReadFirstAnswer(const TProtocolEvent& event);
    bool PieceAnswerFits(TFetcher& fetcher, const TProtocolEvent& event) const;
    void Decide();
    void Turn();
    void Announce();
    // Drops the connections that ended or were cut; answers the last failure among them.
    HRESULT Reap();
    void Deliver();
    void Assign();
    // room: what of the budget ahead the connection holds (its receive buffer), given back
    // with it.
    void StartFetcher(uint64_t from, uint64_t until, bool openEnded, uint64_t room = 0);
    void FallBack();
    void Finish(HRESULT result);
    TPiece* PieceAt(uint64_t position);
    uint64_t PieceIndex(uint64_t position) const { return (position - FGridBegin) / kPieceSize; }
    // Where the pieces still kept begin: everything before is with the binding.
    uint64_t KeptBegin() const { return FGridBegin + FFirstPiece * kPieceSize; }
    // The fetcher no longer works on its piece.
    void LeavePiece(TFetcher& fetcher);
    // Whether the piece may be fetched as far as memory goes: it is the front piece, or it
    // holds (or now takes) its room in the process's budget for pieces ahead.
    bool HoldRoom(TPiece& piece);
    void CutPiece(uint64_t index, const TFetcher* winner);
    TProtocolRequest PieceRequest(uint64_t from, uint64_t until) const;

    TProtocolRequest FRequest; // the binding's, as last given
    TProtocolSink* FSink;
    TConnectionMaker FConnect;
    TPhase FPhase = TPhase::Single;
    int FConnections;
    // Target of the probe's timer and the queued turns; dropped with the transfer.
    std::unique_ptr<QObject> FContext;
    bool FTurnScheduled = false;
    QElapsedTimer FProbeClock;
    uint64_t FProbeFrom = 0;

    std::vector<std::unique_ptr<TFetcher>> FFetchers; // the first one first, while it lives
    TFetcher* FFirst = nullptr;

    // What the first answer said. Offsets count from the start of the resource.
    QByteArray FETag;
    QByteArray FLastModified;
    uint64_t FLength = 0;    // of the whole resource
    uint64_t FBodyBegin = 0; // where the first answer's body begins
    uint64_t FBodyEnd = 0;   // and ends (after its last byte)

    uint64_t FDelivered = 0;  // offset of the next byte for the binding
    uint64_t FReceived = 0;   // bytes of all connections, as they came
    uint64_t FAnnounced = 0;  // what the last Data event queued here covered
    uint64_t FGridBegin = 0;  // where piece 0 begins
    uint64_t FFirstPiece = 0; // the index of FPieces.front()
    std::deque<TPiece> FPieces;
    // Pieces given to the binding that hold room of the budget until the job has read them:
    // where each ends, and its room.
    std::deque<std::pair<uint64_t, uint64_t>> FRoomUnread;
    int FFailures = 0;
};
