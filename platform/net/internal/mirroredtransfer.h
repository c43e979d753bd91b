// One resource fetched in pieces from all the places it is at (a Metalink's mirrors). Each
// piece is asked of one place by its range and, where the plan gives its digest, checked
// whole before any byte of it goes on; a piece that fails is asked of another place, and a
// place that fails is asked less, one that keeps failing no more. To the binding it is one
// transfer with an answer of its own (the plan's size and validator) and the bytes in order.
#pragma once

#include "bufferpool.h"
#include "filedigest.h"
#include "hostconnections.h"
#include "protocol.h"
#include "segmentedtransfer.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

class TMirroredTransfer final : public TProtocolTransfer {
public:
    // Bytes of one piece of a plan without digests of its pieces.
    static constexpr uint64_t kPieceSize = 2u << 20;
    // Digested pieces larger than this are not checked one by one (the whole file still is):
    // each is held in memory until it is whole.
    static constexpr uint64_t kMostCheckedPiece = 16u << 20;
    // The places used; the plan's later ones are left out.
    static constexpr int kMostPlaces = 64;
    // A connection that brings nothing for this long is cut, and its piece goes on at another
    // place, while there is one.
    static constexpr int kStallMs = 10000;

    // Its connections are libcurl transfers unless `connect` makes them.
    TMirroredTransfer(const TProtocolRequest& request, TProtocolSink* sink,
                      TConnectionMaker connect = {}, int stallMs = kStallMs);
    ~TMirroredTransfer() override;

    void Start() override;
    void Send(const TProtocolRequest& request) override;
    // The places' own redirects, logins and certificates are answered here, by the request's
    // rules: the binding is asked for none of them.
    void Redirect(const TProtocolRequest&) override {}
    void Credentials(const TProtocolRequest&) override {}
    void SecurityAnswer(const TProtocolRequest&) override {}
    void DataDelivered() override;
    void Cancel() override;
    void SetMaxReceiveSpeed(int64_t bytesPerSecond) override;
    uint64_t BytesReceived() const override { return FReceived; }

private:
    struct TPlace {
        TProtocolRequest Request; // a piece's, without its range; follows the place's redirects
        QString Host;
        int Running = 0;
        int Failures = 0; // each makes the place asked less; a bad piece counts twice
        bool Dropped = false;
    };
    class TFetcher;
    struct TPiece {
        uint64_t Begin = 0;
        uint64_t End = 0;
        uint64_t Filled = 0; // Begin..Filled has come
        bool Whole = false;  // all of it came and passed its check
        TFetcher* Fetcher = nullptr;
        TBlockQueue Buffer;
        std::unique_ptr<TDataDigest> Digest;
        uint64_t From = 0;    // the places its bytes came from, a bit each
        uint64_t Refused = 0; // places whose bytes failed its digest: not asked for it again
        uint64_t Room = 0;    // what it holds of the process's budget for pieces ahead
    };

    void Receive(TFetcher& fetcher, const char* data, size_t size);
    void FetcherEvent(TFetcher& fetcher, TProtocolEvent event);
    bool AnswerFits(TFetcher& fetcher, const TProtocolEvent& event) const;
    void PieceCame(TPiece& piece, TFetcher& fetcher);
    void ScheduleTurn();
    void Turn();
    void AnswerPlaces(); // the redirects, logins and certificate problems of the connections
    void CutStalled();
    void Reap();
    void Deliver();
    void Announce();
    // Starts connections for the next pieces; false when a piece is left that no place may
    // still be asked for.
    bool Assign();
    int ChoosePlace(const TPiece& piece, bool* anyLeft) const;
    // false when the place's host has no connection free.
    bool StartFetcher(TPiece& piece, int place, int live);
    // weight: the failures it counts for; 0 drops the place at once.
    void Failed(int place, HRESULT why, int weight);
    void AnnounceResponse();
    void Finish(HRESULT result);
    TPiece* PieceAt(uint64_t index);
    TProtocolRequest PlaceRequest(const QString& url) const;

    TProtocolRequest FRequest;
    TProtocolSink* FSink;
    TConnectionMaker FConnect;
    std::shared_ptr<const TMirrorPlan> FPlan;
    int FConnections = 1;
    int FStallMs;
    uint64_t FPieceLength = kPieceSize;
    bool FChecked = false; // each piece is checked against its digest
    std::vector<TPlace> FPlaces;
    std::vector<std::unique_ptr<TFetcher>> FFetchers;
    std::unique_ptr<QObject> FContext; // target of the queued turns; dropped with the transfer
    QTimer* FWatch = nullptr;          // the turns that look for a stalled connection
    bool FTurnScheduled = false;
    bool FSent = false;
    bool FPlaceAnswered = false; // a place has answered with a piece
    bool FAnswered = false;      // the binding has its answer
    bool FEnded = false;
    bool FOwnSlotUsed = false; // a connection runs on the download's own slot to its host

    // What the binding asked for: [FBegin, FEnd) of the resource, answered as a part or whole.
    uint64_t FBegin = 0;
    uint64_t FEnd = 0;
    bool FPart = false;

    uint64_t FDelivered = 0;
    uint64_t FAnnounced = 0;
    uint64_t FReceived = 0;
    uint64_t FFirstPiece = 0; // the index of FPieces.front()
    std::deque<TPiece> FPieces;
    std::deque<std::pair<uint64_t, uint64_t>> FRoomUnread; // as TSegmentedTransfer keeps it
    HRESULT FLastFailure = INET_E_DOWNLOAD_FAILURE;
};
