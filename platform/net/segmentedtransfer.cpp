#include "segmentedtransfer.h"

#include "curltransfer.h"
#include "httpheaders.h"
#include "requestsecrets.h"
#include "wininet.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

Q_LOGGING_CATEGORY(lcSegments, "velodrop.segments", QtWarningMsg)

// How long the first connection runs alone before the download is split, and the speed from
// which it is not: a connection that fast is not held back by the server, and more connections
// would only add work for the same link and disk.
constexpr int kProbeMs = 100;
// How often a download the gate holds back asks again.
constexpr int kGatedMs = 20;
constexpr uint64_t kFastEnough = uint64_t(256) << 20;
// What a piece connection holds of the budget ahead while it runs: libcurl's receive buffer.
constexpr uint64_t kConnectionRoom = uint64_t(kCurlPieceBuffer);
// A piece nearer its end than this is not fetched a second time.
constexpr uint64_t kLeastTakeover = 256u << 10;
// Failed connections after which the rest goes over one.
constexpr int kMostFailures = 4;
constexpr uint64_t kNoPiece = UINT64_MAX;
// The most other places of a resource its answer's Link lines may add.
constexpr int kMostDuplicates = 8;

// The downloads of the process that may be split: one alone is split by its own rate.
std::atomic<int> gDownloads{0};

// The piece connections of the process that the gate counts.
std::atomic<int> gExtraConnections{0};

// One gate for the process, on every thread.
struct TProcessGate {
    bool MayAdd() {
        const int downloads = gDownloads.load();
        if (downloads <= 1)
            return true;
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        const std::lock_guard<std::mutex> hold(Lock);
        return Gate.MayAdd(int64_t(t.tv_sec) * 1000000000 + t.tv_nsec, BytesReceivedByAll(),
                           downloads, gExtraConnections.load());
    }
    std::mutex Lock;
    TConnectionGate Gate;
};

TProcessGate gGate;

// The process's account of the room that pieces fetched ahead hold: every download's, on
// every thread, against one budget.
std::atomic<int64_t> gPiecesAhead{0};

} // namespace

bool TakeRoomAhead(uint64_t bytes) {
    const int64_t most = CurrentTransferLimits().MaxPiecesAhead;
    int64_t held = gPiecesAhead.load();
    do {
        if (held + int64_t(bytes) > most)
            return false;
    } while (!gPiecesAhead.compare_exchange_weak(held, held + int64_t(bytes)));
    return true;
}

void GiveRoomAhead(uint64_t bytes) {
    gPiecesAhead -= int64_t(bytes);
}

void AnnounceData(TProtocolSink* sink, uint64_t total) {
    TProtocolEvent e;
    e.Kind = TProtocolEvent::Data;
    e.WithProgress = true;
    e.ulProgressMax = total;
    sink->QueueEvent(std::move(e));
    sink->Flush();
}

void QueueEnd(TProtocolSink* sink, HRESULT result, const QString& url, uint64_t done,
              uint64_t total) {
    if (SUCCEEDED(result)) {
        TProtocolEvent end;
        end.Kind = TProtocolEvent::Progress;
        end.StatusCode = BINDSTATUS_ENDDOWNLOADDATA;
        end.Text = url;
        end.ulProgress = done;
        end.ulProgressMax = total;
        sink->QueueEvent(std::move(end));
        TProtocolEvent last;
        last.Kind = TProtocolEvent::Data;
        last.Last = true;
        sink->QueueEvent(std::move(last));
    }
    TProtocolEvent stop;
    stop.Kind = TProtocolEvent::Stop;
    stop.Result = result;
    sink->QueueEvent(std::move(stop));
    sink->Flush();
}

// One connection of the download and the sink its libcurl transfer feeds.
class TSegmentedTransfer::TFetcher final : public TProtocolSink {
public:
    explicit TFetcher(TSegmentedTransfer& owner) : Owner(owner) {}
    ~TFetcher() {
        GiveRoomAhead(Room);
        if (Room > 0)
            --gExtraConnections;
    }

    void AppendData(const char* data, size_t size) override { Owner.Receive(*this, data, size); }
    void QueueEvent(TProtocolEvent event) override { Owner.FetcherEvent(*this, std::move(event)); }
    void Flush() override {
        if (Owner.Split())
            Owner.ScheduleTurn();
        else
            Owner.FSink->Flush();
    }
    uint64_t BufferedBytes() const override { return Owner.BufferedFor(*this); }
    bool Live() const { return !Doomed && !Ended; }
    // Ended on its own short of what it asked for: its piece goes to another connection.
    bool Failed() const { return Ended && !Doomed && !(SUCCEEDED(Result) && Position >= Until); }

    TSegmentedTransfer& Owner;
    std::unique_ptr<TPieceConnection> Transfer;
    uint64_t Position = 0; // offset of its next byte
    uint64_t Until = 0;    // after the last byte it asked for
    uint64_t Piece = kNoPiece;
    bool OpenEnded = false; // goes on from piece to piece (the first connection, a fallback)
    bool Doomed = false;    // cut at the next turn; what it still brings is dropped
    bool Misfit = false;    // doomed for an answer (or bytes) that does not fit
    bool Ended = false;     // its transfer has stopped with Result
    HRESULT Result = S_OK;
    uint64_t Room = 0; // of the budget ahead, given back with it
    THostSlot Host;    // its connection to the host, for a piece connection; goes with it
    int Source = -1;   // the duplicate it asks; -1: the request's own address
};

const char* TSegmentedTransfer::Name(TPhase phase) {
    switch (phase) {
    case TPhase::Single:
        return "Single";
    case TPhase::Probing:
        return "Probing";
    case TPhase::Segmented:
        return "Segmented";
    case TPhase::Fallback:
        return "Fallback";
    case TPhase::Ended:
        return "Ended";
    case TPhase::Cancelled:
        return "Cancelled";
    }
    return "?";
}

bool TConnectionGate::MayAdd(int64_t now, uint64_t bytes, int downloads, int extra) {
    constexpr int64_t kMs = 1000000;
    const auto rate = [&](int64_t since, uint64_t from) {
        return double(bytes - from) * 1e9 / double(std::max<int64_t>(now - since, 1));
    };
    if (FSampleNs < 0) { // a rate to judge by comes first
        FSampleNs = now;
        FSampleBytes = bytes;
        return false;
    }
    if (now - FSampleNs >= kSampleMs * kMs) {
        FRate = rate(FSampleNs, FSampleBytes);
        FSampleNs = now;
        FSampleBytes = bytes;
    }
    if (FJudging && FMeasureNs < 0 && now - FStepNs >= kRampMs * kMs) {
        // The new connections are under way: what comes from now on is measured.
        FMeasureNs = now;
        FMeasureBytes = bytes;
    } else if (FJudging && FMeasureNs >= 0 && now - FMeasureNs >= kEarlyMs * kMs) {
        const double after = rate(FMeasureNs, FMeasureBytes);
        const bool judged = now - FMeasureNs >= kJudgeMs * kMs;
        // Against what the step would bring if the server bounds each connection: half of
        // that is plain at once, a quarter once judged.
        const double rise = after / std::max(FRateBefore, 1.0) - 1;
        const bool risen = rise >= FExpectedRise * (judged ? 0.25 : 0.5);
        if (risen || judged) {
            FJudging = false;
            FRisen = risen;
            if (risen) {
                // The next step is judged against the lower of this and the last sample:
                // new connections can come in a burst at first that would look like a rate.
                FRate = std::min(FRate, after);
            } else {
                FAllowed = FAllowedBefore;
                FHoldUntil = now + kHoldMs * kMs;
            }
        }
    }
    if (!FJudging && FRate > 0 && now >= FHoldUntil && extra >= FAllowed) {
        // A quarter more connections while nothing says the server bounds them, half once
        // a step brought more.
        const int running = downloads + extra;
        const int step = std::max(kLeastStep, running / (FRisen ? 2 : 4));
        FAllowedBefore = FAllowed;
        FAllowed = extra + step;
        FExpectedRise = double(step) / double(std::max(running, 1));
        FJudging = true;
        FStepNs = now;
        FMeasureNs = -1;
        FRateBefore = FRate;
    }
    return extra < FAllowed;
}

void TSegmentedTransfer::MoveTo(TPhase next) {
    using P = TPhase;
    bool allowed = false;
    switch (FPhase) {
    case P::Single:
        allowed = next == P::Probing || next == P::Ended;
        break;
    case P::Probing:
        allowed = next == P::Single || next == P::Segmented || next == P::Ended;
        break;
    case P::Segmented:
        allowed = next == P::Fallback || next == P::Ended;
        break;
    case P::Fallback:
        allowed = next == P::Ended;
        break;
    case P::Ended:
    case P::Cancelled:
        break;
    }
    allowed = allowed || (next == P::Cancelled && FPhase != P::Cancelled);
    if (!allowed) {
        qCWarning(lcSegments) << "no way from" << Name(FPhase) << "to" << Name(next);
        Q_ASSERT_X(false, "TSegmentedTransfer::MoveTo",
                   "a phase change the download does not know");
        return;
    }
    qCDebug(lcSegments) << this << Name(FPhase) << "->" << Name(next);
    TracePhase("segments", Name(FPhase), Name(next));
    FPhase = next;
}

TSegmentedTransfer::TSegmentedTransfer(const TProtocolRequest& request, TProtocolSink* sink,
                                       TConnectionMaker connect)
    : FRequest(request), FSink(sink), FConnect(std::move(connect)),
      FConnections(std::max(request.Connections, 1)) {
    if (!FConnect)
        FConnect = [](const TProtocolRequest& r, TProtocolSink* s) {
            return std::unique_ptr<TPieceConnection>(std::make_unique<TCurlTransfer>(r, s));
        };
    ++gDownloads;
    auto first = std::make_unique<TFetcher>(*this);
    first->OpenEnded = true;
    first->Until = UINT64_MAX;
    first->Transfer = FConnect(request, first.get());
    FFirst = first.get();
    FFetchers.push_back(std::move(first));
}

TSegmentedTransfer::~TSegmentedTransfer() {
    --gDownloads;
    for (const TPiece& piece : FPieces)
        GiveRoomAhead(piece.Room);
    for (const auto& [end, room] : FRoomUnread)
        GiveRoomAhead(room);
}

int64_t PiecesAheadHeld() {
    return gPiecesAhead.load();
}

// Until the download is split, the first connection is the transfer the binding talks to.
void TSegmentedTransfer::Start() {
    FFirst->Transfer->Start();
}

void TSegmentedTransfer::Send(const TProtocolRequest& request) {
    FRequest = request;
    FFirst->Transfer->Send(request);
}

void TSegmentedTransfer::Redirect(const TProtocolRequest& request) {
    FRequest = request;
    FFirst->Transfer->Redirect(request);
}

void TSegmentedTransfer::Credentials(const TProtocolRequest& request) {
    FRequest = request;
    FFirst->Transfer->Credentials(request);
}

void TSegmentedTransfer::SecurityAnswer(const TProtocolRequest& request) {
    FRequest = request; // pieces go to the same origin and take the same answer
    FFirst->Transfer->SecurityAnswer(request);
}

void TSegmentedTransfer::DataDelivered() {
    if (!Split()) {
        if (FFirst)
            FFirst->Transfer->DataDelivered();
        return;
    }
    // A connection that paused for the binding's memory may go on; any of them may be the front.
    for (auto& f : FFetchers)
        if (f->Live())
            f->Transfer->DataDelivered();
    ScheduleTurn();
}

void TSegmentedTransfer::Cancel() {
    if (FPhase != TPhase::Cancelled)
        MoveTo(TPhase::Cancelled);
    for (auto& f : FFetchers)
        f->Transfer->Cancel();
    FFetchers.clear();
    FFirst = nullptr;
}

uint64_t TSegmentedTransfer::BufferedFor(const TFetcher& fetcher) const {
    // Only the connection at the front feeds the binding; the others are bounded by their piece.
    if (!Split() || fetcher.Position == FDelivered)
        return FSink->BufferedBytes();
    return 0;
}

void TSegmentedTransfer::ScheduleTurn() {
    if (FTurnScheduled || !FContext || FPhase == TPhase::Ended || FPhase == TPhase::Cancelled)
        return;
    FTurnScheduled = true;
    QMetaObject::invokeMethod(
        FContext.get(), [this] { Turn(); }, Qt::QueuedConnection);
}

void TSegmentedTransfer::ReadFirstAnswer(const TProtocolEvent& event) {
    // A limit on the speed is for the whole download, which one connection keeps.
    if (FConnections < 2 || CurrentTransferLimits().MaxReceiveSpeed > 0 ||
        FRequest.MaxReceiveSpeed > 0 || FRequest.BindVerb != BINDVERB_GET)
        return;
    // A body too short for two pieces is never split: most small files end here, unparsed.
    if (event.ulProgressMax > 0 && event.ulProgressMax < 2 * kPieceSize)
        return;
    THttpHeaders headers;
    headers.Parse(event.Text);
    QByteArray value;
    // If-Range takes a strong entity tag or a date: without either no piece could be checked.
    if (headers.Find("ETag", &value) && !value.isEmpty() && !value.startsWith("W/"))
        FETag = value;
    else if (headers.Find("Last-Modified", &value) && !value.isEmpty())
        FLastModified = value;
    else
        return;
    if (headers.Find("Transfer-Encoding", &value) || headers.Find("Content-Encoding", &value))
        return;
    if (headers.Find("Repr-Digest", &value) || headers.Find("Digest", &value))
        FReprDigest = value;
    ReadDuplicates(headers);
    if (event.StatusCode == 200) {
        bool ok = false;
        if (!headers.Find("Accept-Ranges", &value) || !value.toLower().contains("bytes") ||
            !headers.Find("Content-Length", &value))
            return;
        FLength = value.toULongLong(&ok);
        if (!ok)
            return;
        FBodyBegin = 0;
        FBodyEnd = FLength;
    } else if (event.StatusCode == 206) {
        uint64_t first = 0, last = 0;
        if (!headers.Find("Content-Range", &value) ||
            !ParseContentRange(value, &first, &last, &FLength))
            return;
        FBodyBegin = first;
        FBodyEnd = last + 1;
    } else {
        return;
    }
    if (FBodyEnd - FBodyBegin < 2 * kPieceSize)
        return;
    FDelivered = FBodyBegin;
    MoveTo(TPhase::Probing);
    FProbeFrom = FDelivered;
    FProbeClock.start();
    // Only a download that may be split pays for the timer and the turns' context.
    FContext = std::make_unique<QObject>();
    QTimer::singleShot(kProbeMs, FContext.get(), [this] { Decide(); });
}

void TSegmentedTransfer::Decide() {
    if (FPhase != TPhase::Probing || !FFirst)
        return;
    const qint64 elapsed = std::max<qint64>(FProbeClock.nsecsElapsed(), 1);
    const double rate = double(FDelivered - FProbeFrom) * 1e9 / double(elapsed);
    if (rate >= double(kFastEnough) || FBodyEnd - FDelivered < 2 * kPieceSize) {
        MoveTo(TPhase::Single);
        return;
    }
    if (FConnections > 1 && !gGate.MayAdd()) {
        // Looked at again soon: the gate may open while this one runs.
        FProbeFrom = FDelivered;
        FProbeClock.start();
        QTimer::singleShot(kGatedMs, FContext.get(), [this] { Decide(); });
        return;
    }
    MoveTo(TPhase::Segmented);
    FGridBegin = FDelivered;
    FFirstPiece = 0;
    TPiece* front = PieceAt(FDelivered);
    front->Fetchers = 1;
    FFirst->Position = FDelivered;
    FFirst->Until = FBodyEnd;
    FFirst->Piece = 0;
    // The first connection's last bytes may not be announced yet: its Data events stop here.
    FAnnounced = 0;
    Turn();
}

TSegmentedTransfer::TPiece* TSegmentedTransfer::PieceAt(uint64_t position) {
    if (position < FGridBegin || position >= FBodyEnd)
        return nullptr;
    const uint64_t index = PieceIndex(position);
    if (index < FFirstPiece)
        return nullptr;
    while (index - FFirstPiece >= FPieces.size()) {
        TPiece piece;
        piece.Begin = FGridBegin + (FFirstPiece + FPieces.size()) * kPieceSize;
        piece.End = std::min(piece.Begin + kPieceSize, FBodyEnd);
        piece.Filled = piece.Begin;
        FPieces.push_back(std::move(piece));
    }
    return &FPieces[index - FFirstPiece];
}

void TSegmentedTransfer::Receive(TFetcher& f, const char* data, size_t size) {
    FReceived += size;
    if (!Split()) {
        FSink->AppendData(data, size);
        FDelivered += size;
        return;
    }
    if (f.Doomed)
        return;
    while (size > 0) {
        if (f.Position >= f.Until || f.Position >= FBodyEnd) {
            f.Doomed = true; // more than it was asked for, or past what the binding asked for
            return;
        }
        const uint64_t kept = KeptBegin();
        if (f.Position < kept) {
            // All delivered already: the pieces' connections went past this one. Only the
            // one connection of the fallback reads on to what is missing.
            if (FPhase == TPhase::Segmented) {
                f.Doomed = true;
                return;
            }
            const size_t skip = size_t(std::min<uint64_t>(size, kept - f.Position));
            f.Position += skip;
            data += skip;
            size -= skip;
            continue;
        }
        const uint64_t index = PieceIndex(f.Position);
        TPiece* piece = PieceAt(f.Position);
        if (index != f.Piece) {
            // On to the next piece: it is this connection's unless another one has it.
            LeavePiece(f);
            if (piece->Fetchers > 0 && FPhase == TPhase::Segmented) {
                f.Doomed = true;
                return;
            }
            // Without room for it in the budget the connection is cut and the piece waits for
            // one that has.
            if (FPhase == TPhase::Segmented && !HoldRoom(*piece)) {
                f.Doomed = true;
                return;
            }
            ++piece->Fetchers;
            f.Piece = index;
        }
        size_t take = size_t(std::min<uint64_t>(size, piece->End - f.Position));
        if (f.Position < piece->Filled) { // another connection brought these first
            take = size_t(std::min<uint64_t>(take, piece->Filled - f.Position));
        } else if (f.Position > piece->Filled) {
            qCWarning(lcSegments) << "a connection ahead of its piece";
            f.Doomed = f.Misfit = true;
            return;
        } else {
            if (f.Position == FDelivered) {
                FSink->AppendData(data, take);
                FDelivered += take;
            } else {
                piece->Buffer.Append(data, take);
            }
            piece->Filled += take;
            if (piece->Filled == piece->End)
                CutPiece(index, &f);
        }
        f.Position += take;
        data += take;
        size -= take;
    }
}

bool TSegmentedTransfer::HoldRoom(TPiece& piece) {
    // The front piece goes to the binding as it comes; one ahead of it waits in memory.
    if (piece.Begin <= FDelivered || piece.Room > 0)
        return true;
    if (!TakeRoomAhead(piece.End - piece.Begin))
        return false;
    piece.Room = piece.End - piece.Begin;
    return true;
}

void TSegmentedTransfer::LeavePiece(TFetcher& f) {
    // A piece already delivered is gone, and its count with it.
    if (f.Piece != kNoPiece && f.Piece >= FFirstPiece && f.Piece - FFirstPiece < FPieces.size())
        --FPieces[f.Piece - FFirstPiece].Fetchers;
    f.Piece = kNoPiece;
}

void TSegmentedTransfer::CutPiece(uint64_t index, const TFetcher* winner) {
    for (auto& g : FFetchers)
        if (g.get() != winner && g->Piece == index && g->Live())
            g->Doomed = true;
}

void TSegmentedTransfer::FetcherEvent(TFetcher& f, TProtocolEvent event) {
    if (FPhase == TPhase::Ended || FPhase == TPhase::Cancelled)
        return;
    if (!Split()) {
        if (event.Kind == TProtocolEvent::Response)
            ReadFirstAnswer(event);
        if (event.Kind == TProtocolEvent::Stop) {
            MoveTo(TPhase::Ended);
        }
        FSink->QueueEvent(std::move(event));
        return;
    }
    if (f.Doomed)
        return;
    switch (event.Kind) {
    case TProtocolEvent::Progress:
    case TProtocolEvent::Data:
        return; // the download announces its own, in order
    case TProtocolEvent::Stop:
        f.Ended = true;
        f.Result = event.Result;
        break;
    case TProtocolEvent::Response:
        if (PieceAnswerFits(f, event))
            return;
        if (f.Source >= 0) { // that place is left; its piece goes elsewhere
            qCInfo(lcSegments) << "a duplicate is not the same resource:" << event.StatusCode;
            FDuplicates[size_t(f.Source)].Dropped = true;
            f.Doomed = true;
            break;
        }
        [[fallthrough]];
    default: // an answer that does not fit, or one that would need the job
        f.Doomed = f.Misfit = true;
        qCInfo(lcSegments) << "an answer for a piece does not fit:" << event.StatusCode;
        break;
    }
    ScheduleTurn();
}

bool TSegmentedTransfer::PieceAnswerFits(TFetcher& f, const TProtocolEvent& event) const {
    THttpHeaders headers;
    headers.Parse(event.Text);
    QByteArray value;
    if (f.Source >= 0) {
        // Another place's part: the same resource only where its entity tag or its digest
        // says so, and then exactly the part asked for.
        QByteArray digest;
        const bool sameResource =
            (!FETag.isEmpty() && headers.Find("ETag", &value) && value == FETag) ||
            (!FReprDigest.isEmpty() &&
             (headers.Find("Repr-Digest", &digest) || headers.Find("Digest", &digest)) &&
             digest == FReprDigest);
        uint64_t first = 0, last = 0, length = 0;
        return sameResource && event.StatusCode == 206 && headers.Find("Content-Range", &value) &&
               ParseContentRange(value, &first, &last, &length) && first == f.Position &&
               last + 1 == f.Until && length == FLength &&
               !headers.Find("Content-Encoding", &value);
    }
    const bool same = FETag.isEmpty()
                          ? headers.Find("Last-Modified", &value) && value == FLastModified
                          : headers.Find("ETag", &value) && value == FETag;
    if (!same)
        return false;
    if (event.StatusCode == 206) {
        uint64_t first = 0, last = 0, length = 0;
        return headers.Find("Content-Range", &value) &&
               ParseContentRange(value, &first, &last, &length) && first == f.Position &&
               last + 1 == f.Until && length == FLength;
    }
    // The fallback takes the whole resource too and skips what the binding has.
    bool ok = false;
    if (event.StatusCode == 200 && f.OpenEnded && headers.Find("Content-Length", &value) &&
        value.toULongLong(&ok) == FLength && ok) {
        f.Position = 0;
        return true;
    }
    return false;
}

void TSegmentedTransfer::Turn() {
    FTurnScheduled = false;
    if (!Split())
        return;
    // An answer that does not fit ends the pieces; in the fallback it ends the download.
    for (auto& f : FFetchers) {
        if (f->Misfit) {
            if (FPhase == TPhase::Fallback) {
                Finish(INET_E_DOWNLOAD_FAILURE);
                return;
            }
            FallBack();
            break;
        }
    }
    const HRESULT failure = Reap();
    if (FAILED(failure)) {
        if (FPhase == TPhase::Fallback) {
            Finish(failure);
            return;
        }
        if (FFailures > kMostFailures) {
            FallBack();
            Reap();
        }
    }
    Deliver();
    if (FDelivered >= FBodyEnd) {
        Finish(S_OK);
        return;
    }
    Announce();
    Assign();
}

// Every byte given to the binding is announced, also while an announcement waits: the job
// reads only what a notification announced, and the binding says it has read the stream down
// only after one.
void TSegmentedTransfer::Announce() {
    if (FDelivered <= FAnnounced)
        return;
    FAnnounced = FDelivered;
    AnnounceData(FSink, FBodyEnd - FBodyBegin);
}

HRESULT TSegmentedTransfer::Reap() {
    HRESULT failure = S_OK;
    for (auto it = FFetchers.begin(); it != FFetchers.end();) {
        TFetcher& f = **it;
        if (f.Live()) {
            ++it;
            continue;
        }
        if (f.Failed() && f.Source >= 0) {
            FDuplicates[size_t(f.Source)].Dropped = true; // a place that fails is left
        } else if (f.Failed()) { // its piece goes to another connection, from where it stopped
            ++FFailures;
            failure = FAILED(f.Result) ? f.Result : INET_E_DOWNLOAD_FAILURE;
        }
        LeavePiece(f);
        if (&f == FFirst)
            FFirst = nullptr;
        f.Transfer->Cancel();
        it = FFetchers.erase(it);
    }
    return failure;
}

void TSegmentedTransfer::Deliver() {
    while (!FPieces.empty()) {
        TPiece& front = FPieces.front();
        if (FDelivered < front.Filled) {
            front.Buffer.Drain(
                [this](const char* data, size_t size) { FSink->AppendData(data, size); });
            FDelivered = front.Filled;
        }
        if (front.Filled < front.End)
            break;
        // Its bytes are the binding's now, but in memory until the job reads them.
        if (front.Room > 0)
            FRoomUnread.emplace_back(front.End, front.Room);
        FPieces.pop_front();
        ++FFirstPiece;
    }
}

void TSegmentedTransfer::Assign() {
    const uint64_t buffered = FSink->BufferedBytes();
    const uint64_t readAt = FDelivered - std::min(buffered, FDelivered);
    // The room of pieces the job has read goes back to the budget.
    while (!FRoomUnread.empty() && FRoomUnread.front().first <= readAt) {
        GiveRoomAhead(FRoomUnread.front().second);
        FRoomUnread.pop_front();
    }
    int live = 0;
    for (auto& f : FFetchers)
        live += f->Live() ? 1 : 0;
    if (FPhase == TPhase::Fallback) {
        if (live == 0) {
            // One connection for the rest, from the first byte missing.
            uint64_t from = KeptBegin();
            for (const TPiece& piece : FPieces) {
                from = piece.Filled;
                if (piece.Filled < piece.End)
                    break;
            }
            StartFetcher(from, FBodyEnd, true);
        }
        return;
    }
    // No piece beyond as many as there are connections from what the job has read: memory
    // stays bounded however slow the front is.
    const uint64_t limit = std::min(FBodyEnd, readAt + uint64_t(FConnections) * kPieceSize);
    uint64_t at = KeptBegin();
    while (live < FConnections && at < limit) {
        TPiece* piece = PieceAt(at);
        if (piece->Fetchers == 0 && piece->Filled < piece->End) {
            // Without room for it and for the connection's own buffer the download goes on
            // with the connections it has. With none left it still gets one, as a download
            // on one connection has, for the front: its bytes go straight to the binding, and
            // room that other downloads give back would never wake this one.
            const uint64_t room = live == 0 && piece->Begin <= FDelivered ? 0 : kConnectionRoom;
            THostSlot slot;
            const int source = room > 0 ? ChooseSource() : -1;
            if (room > 0 && !TakeConnection(&slot, source))
                break;
            if (!HoldRoom(*piece)) {
                GiveRoomAhead(room);
                HostConnections::Give(&slot);
                break;
            }
            StartFetcher(piece->Filled, piece->End, false, room, std::move(slot), source);
            ++live;
        }
        at = piece->End;
    }
    // A connection with nothing else to do fetches the rest of the piece that holds the
    // download up, when the job keeps up: the first to bring a byte gives it.
    if (live < FConnections && buffered < kPauseThreshold && !FPieces.empty()) {
        const TPiece& front = FPieces.front();
        THostSlot slot;
        const int source = ChooseSource();
        if (front.Fetchers == 1 && front.End - front.Filled >= kLeastTakeover &&
            TakeConnection(&slot, source))
            StartFetcher(front.Filled, front.End, false, kConnectionRoom, std::move(slot), source);
    }
}

bool TSegmentedTransfer::TakeConnection(THostSlot* slot, int source) {
    const QString& url = source >= 0 ? FDuplicates[size_t(source)].Url : FRequest.URL;
    if (!gGate.MayAdd() || (HostConnections::Capped() &&
                            !HostConnections::TakePiece(HostConnections::HostOf(url), slot)))
        return false;
    if (TakeRoomAhead(kConnectionRoom))
        return true;
    HostConnections::Give(slot);
    return false;
}

void TSegmentedTransfer::SetMaxReceiveSpeed(int64_t bytesPerSecond) {
    // The limit is the download's: each connection keeps its share, and one set before the
    // pieces began keeps the download on one connection.
    FRequest.MaxReceiveSpeed = std::max<int64_t>(bytesPerSecond, 0);
    std::vector<TFetcher*> live;
    for (const auto& f : FFetchers)
        if (f->Live() && f->Transfer)
            live.push_back(f.get());
    for (TFetcher* f : live)
        f->Transfer->SetMaxReceiveSpeed(FRequest.MaxReceiveSpeed / int64_t(live.size()));
}

int TSegmentedTransfer::ChooseSource() const {
    if (FDuplicates.empty())
        return -1;
    std::vector<int> running(FDuplicates.size() + 1, 0);
    for (const auto& f : FFetchers)
        if (f->Live())
            ++running[size_t(f->Source + 1)];
    int best = -1;
    for (int i = 0; i < int(FDuplicates.size()); ++i)
        if (!FDuplicates[size_t(i)].Dropped && running[size_t(i + 1)] < running[size_t(best + 1)])
            best = i;
    return best;
}

void TSegmentedTransfer::ReadDuplicates(const THttpHeaders& headers) {
    // Link: <URI>; rel=duplicate; pri=N, <URI>; ... (RFC 8288, RFC 6249).
    static const QRegularExpression kLink(
        QStringLiteral("<([^>]*)>((?:\\s*;\\s*[A-Za-z*-]+\\s*=\\s*(?:\"[^\"]*\"|[^;,]*))*)"));
    static const QRegularExpression kParameter(
        QStringLiteral(";\\s*([A-Za-z*-]+)\\s*=\\s*(?:\"([^\"]*)\"|([^;,]*))"));
    std::vector<std::pair<int, QString>> found;
    const QUrl base(FRequest.URL);
    for (const QByteArray& value : headers.FindAll("Link")) {
        const QString text = QString::fromLatin1(value);
        for (auto link = kLink.globalMatch(text); link.hasNext();) {
            const QRegularExpressionMatch m = link.next();
            bool duplicate = false;
            int priority = 999999;
            for (auto p = kParameter.globalMatch(m.captured(2)); p.hasNext();) {
                const QRegularExpressionMatch q = p.next();
                const QString name = q.captured(1).toLower();
                const QString v = q.captured(2).isNull() ? q.captured(3).trimmed() : q.captured(2);
                if (name == QLatin1String("rel"))
                    duplicate = v.split(QLatin1Char(' '))
                                    .contains(QLatin1String("duplicate"), Qt::CaseInsensitive);
                else if (name == QLatin1String("pri"))
                    priority = std::clamp(v.toInt(), 1, 999999);
            }
            const QUrl url = base.resolved(QUrl(m.captured(1).trimmed()));
            const QString scheme = url.scheme().toLower();
            if (duplicate && url.isValid() &&
                (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                url != base && found.size() < size_t(kMostDuplicates))
                found.emplace_back(priority, url.toString(QUrl::FullyEncoded));
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [priority, url] : found)
        FDuplicates.push_back({std::move(url), false});
}

TProtocolRequest TSegmentedTransfer::PieceRequest(uint64_t from, uint64_t until, int source) const {
    TProtocolRequest request = FRequest;
    request.Connections = 1;
    request.OwnConnection = true;
    if (request.MaxReceiveSpeed > 0)
        request.MaxReceiveSpeed = std::max<int64_t>(1, request.MaxReceiveSpeed / FConnections);
    // The download's stall floor is for all its connections together: each piece keeps its
    // share of it.
    if (request.LowSpeedBytes > 0)
        request.LowSpeedBytes =
            std::max<uint32_t>(1, request.LowSpeedBytes / uint32_t(std::max(1, FConnections)));
    static const QRegularExpression kLineBreaks(QStringLiteral("[\r\n]"));
    // Another place of another origin gets none of the request's secrets nor the user's own
    // lines: only the agent. It is asked with no If-Range: its own validators are its own.
    const bool elsewhere = source >= 0;
    const bool private_ =
        elsewhere && (FRequest.SecretsDropped ||
                      OriginOf(FDuplicates[size_t(source)].Url) != FRequest.SecretsOrigin);
    if (elsewhere) {
        request.URL = FDuplicates[size_t(source)].Url;
        request.Redirects = 0;
    }
    if (private_) {
        request.UserName.clear();
        request.Password.clear();
        request.SecretsDropped = true;
    }
    QString headers;
    for (const QString& line : FRequest.AdditionalHeaders.split(kLineBreaks, Qt::SkipEmptyParts))
        if (!IsHeaderLineNamed(line, QLatin1String("Range")) &&
            !IsHeaderLineNamed(line, QLatin1String("If-Range")) &&
            (!private_ || IsHeaderLineNamed(line, QLatin1String("User-Agent"))))
            headers += line + QLatin1String("\r\n");
    headers += QStringLiteral("Range: bytes=%1-%2\r\n").arg(from).arg(until - 1);
    if (elsewhere) {
        request.AdditionalHeaders = headers;
        return request;
    }
    headers += QLatin1String("If-Range: ") +
               QString::fromLatin1(FETag.isEmpty() ? FLastModified : FETag) + QLatin1String("\r\n");
    request.AdditionalHeaders = headers;
    return request;
}

void TSegmentedTransfer::StartFetcher(uint64_t from, uint64_t until, bool openEnded, uint64_t room,
                                      THostSlot slot, int source) {
    auto f = std::make_unique<TFetcher>(*this);
    f->Room = room;
    f->Host = std::move(slot);
    if (room > 0)
        ++gExtraConnections;
    f->Position = from;
    f->Until = until;
    f->OpenEnded = openEnded;
    if (TPiece* piece = PieceAt(from)) {
        ++piece->Fetchers;
        f->Piece = PieceIndex(from);
    }
    f->Source = source;
    const TProtocolRequest request = PieceRequest(from, until, source);
    f->Transfer = FConnect(request, f.get());
    TFetcher* started = f.get();
    FFetchers.push_back(std::move(f));
    started->Transfer->SendSettled(request);
}

void TSegmentedTransfer::FallBack() {
    if (FPhase != TPhase::Segmented)
        return;
    qCInfo(lcSegments) << "the rest goes over one connection";
    MoveTo(TPhase::Fallback);
    // The first connection goes on if it still runs; what the others brought is kept.
    for (auto& f : FFetchers)
        if (f.get() != FFirst && f->Live())
            f->Doomed = true;
}

void TSegmentedTransfer::Finish(HRESULT result) {
    for (auto& f : FFetchers)
        f->Transfer->Cancel();
    FFetchers.clear();
    FFirst = nullptr;
    if (SUCCEEDED(result))
        Announce();
    MoveTo(TPhase::Ended);
    QueueEnd(FSink, result, FRequest.URL, FDelivered - FBodyBegin, FBodyEnd - FBodyBegin);
}
