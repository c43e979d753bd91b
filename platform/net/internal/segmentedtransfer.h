// One HTTP download over several connections: a transfer like any other to its binding, which
// still gets one response and the bytes in order.
#pragma once

#include "bufferpool.h"
#include "hostconnections.h"
#include "httpheaders.h"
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

// The process's budget for pieces fetched ahead of what their downloads have delivered
// (TTransferLimits::MaxPiecesAhead), every download's on every thread: false, and nothing
// taken, when the bytes do not fit.
bool TakeRoomAhead(uint64_t bytes);
void GiveRoomAhead(uint64_t bytes);

// What a transfer that gives the binding its bytes in order from several connections queues:
// a Data event for the bytes given so far (of `total`), and its end (the last progress and
// data when it succeeded, then the stop).
void AnnounceData(TProtocolSink* sink, uint64_t total);
void QueueEnd(TProtocolSink* sink, HRESULT result, const QString& url, uint64_t done,
              uint64_t total);

// Makes the transfer of one connection, feeding the sink: libcurl's, or a test's own.
using TConnectionMaker =
    std::function<std::unique_ptr<TPieceConnection>(const TProtocolRequest&, TProtocolSink*)>;

// Whether one more piece connection still brings more, while several downloads run. The
// process allows a number of them and raises it in steps (a quarter of all connections that
// run, half once a step brought more): a step whose new connections raised the bytes of all
// downloads together is kept and the next one is tried at once; a step that did not is taken
// back, since the link (not the server) is the bound and more connections would only cost
// memory and turns, and another is tried a while later. What a step brings is measured once
// its connections are under way, against what it would bring if the server bounds each
// connection: half of that is taken at once, a quarter after kJudgeMs. Nothing is allowed
// before a rate is known. now: a monotonic time in ns; bytes: what every transfer of the
// process has received; downloads: how many may be split; extra: the piece connections that
// run now.
class TConnectionGate {
public:
    bool MayAdd(int64_t now, uint64_t bytes, int downloads, int extra);
    static constexpr int64_t kSampleMs = 100;
    static constexpr int64_t kRampMs = 50;   // after a step, before its bytes are measured
    static constexpr int64_t kEarlyMs = 50;  // a plain rise is believed after this
    static constexpr int64_t kJudgeMs = 250; // and no rise after this
    static constexpr int64_t kHoldMs = 1000; // after a step taken back, before the next
    static constexpr int kLeastStep = 4;

private:
    int64_t FSampleNs = -1;
    uint64_t FSampleBytes = 0;
    double FRate = 0;
    int FAllowed = 0;       // piece connections allowed now
    int FAllowedBefore = 0; // before the step under way
    bool FRisen = false;    // the last step judged brought more
    bool FJudging = false;
    int64_t FStepNs = 0;
    int64_t FMeasureNs = -1;
    uint64_t FMeasureBytes = 0;
    double FRateBefore = 0;
    double FExpectedRise = 0; // of the step under way, were each connection bounded
    int64_t FHoldUntil = 0;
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
    // source: the index of a duplicate the piece is asked of; -1: the request's own address.
    void StartFetcher(uint64_t from, uint64_t until, bool openEnded, uint64_t room = 0,
                      THostSlot slot = {}, int source = -1);
    // A place at the gate, a connection to the host and room ahead for one more piece
    // connection; false (and nothing held) when one of them is not there.
    bool TakeConnection(THostSlot* slot, int source);
    // Where the next piece is asked: the place with the fewest connections running.
    int ChooseSource() const;
    // The answer's Link lines that name the same resource elsewhere (rel=duplicate).
    void ReadDuplicates(const THttpHeaders& headers);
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
    TProtocolRequest PieceRequest(uint64_t from, uint64_t until, int source) const;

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
    QByteArray FReprDigest; // its Repr-Digest (or Digest): what a duplicate must say too
    // Other places of the same resource, by their priority; a place whose answer is not that
    // resource, or that fails, is asked no more.
    struct TDuplicate {
        QString Url;
        bool Dropped = false;
    };
    std::vector<TDuplicate> FDuplicates;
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
