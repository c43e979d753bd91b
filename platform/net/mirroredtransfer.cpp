#include "mirroredtransfer.h"

#include "curltransfer.h"
#include "httpheaders.h"
#include "requestsecrets.h"
#include "wininet.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcMirrors, "velodrop.mirrors", QtWarningMsg)

// Failures after which a place is asked no more; a piece that fails its digest counts two.
constexpr int kMostPlaceFailures = 4;
// What a connection holds of the budget ahead while it runs: libcurl's receive buffer.
constexpr uint64_t kConnectionRoom = uint64_t(kCurlPieceBuffer);

uint64_t Bit(int place) {
    return uint64_t(1) << place;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// One connection: a ranged request for one piece at one place, and the sink it feeds.
class TMirroredTransfer::TFetcher final : public TProtocolSink {
public:
    TFetcher(TMirroredTransfer& owner, int place) : Owner(owner), Place(place) {}
    ~TFetcher() { GiveRoomAhead(Room); }

    void AppendData(const char* data, size_t size) override { Owner.Receive(*this, data, size); }
    void QueueEvent(TProtocolEvent event) override { Owner.FetcherEvent(*this, std::move(event)); }
    void Flush() override { Owner.ScheduleTurn(); }
    // Never paused for the binding: a connection brings at most its piece, which waits here.
    uint64_t BufferedBytes() const override { return 0; }
    bool Live() const { return !Doomed && !Ended; }

    TMirroredTransfer& Owner;
    int Place;
    std::unique_ptr<TPieceConnection> Transfer;
    TProtocolRequest Request; // as last sent, after the place's redirects
    uint64_t Piece = 0;       // the index of its piece
    uint64_t Position = 0;    // offset of its next byte
    uint64_t Until = 0;       // after the last byte it asked for
    bool Fits = false;        // its answer is the range asked for
    bool Doomed = false;      // cut at the next turn; what it still brings is dropped
    bool Refused = false;     // the place answered with something else than the range
    bool Ended = false;       // its transfer has stopped with Result
    HRESULT Result = S_OK;
    std::optional<TProtocolEvent> Question; // a redirect, login or certificate to answer
    uint64_t Room = 0;
    THostSlot Host;
    bool OwnSlot = false;          // it runs on the download's own connection to the host
    int64_t LastBytesMs = NowMs(); // when it last brought a byte (or began)
};

TMirroredTransfer::TMirroredTransfer(const TProtocolRequest& request, TProtocolSink* sink,
                                     TConnectionMaker connect, int stallMs)
    : FRequest(request), FSink(sink), FConnect(std::move(connect)), FPlan(request.Mirrors),
      FStallMs(stallMs) {
    if (!FConnect)
        FConnect = [](const TProtocolRequest& r, TProtocolSink* s) {
            return std::unique_ptr<TPieceConnection>(std::make_unique<TCurlTransfer>(r, s));
        };
    const uint64_t pieces =
        FPlan->PieceLength > 0 ? (FPlan->Size + FPlan->PieceLength - 1) / FPlan->PieceLength : 0;
    FChecked = !FPlan->PieceAlgorithm.isEmpty() && FPlan->PieceLength > 0 &&
               FPlan->PieceLength <= kMostCheckedPiece && FPlan->PieceDigests &&
               pieces == FPlan->PieceDigests->size() && TFileDigest::Knows(FPlan->PieceAlgorithm);
    FPieceLength = FChecked ? FPlan->PieceLength : kPieceSize;
    FContext = std::make_unique<QObject>();
}

TMirroredTransfer::~TMirroredTransfer() {
    for (const TPiece& piece : FPieces)
        GiveRoomAhead(piece.Room);
    for (const auto& [end, room] : FRoomUnread)
        GiveRoomAhead(room);
}

void TMirroredTransfer::Start() {
    const QString host = HostConnections::HostOf(FRequest.URL);
    for (const ULONG status : {BINDSTATUS_FINDINGRESOURCE, BINDSTATUS_CONNECTING}) {
        TProtocolEvent e;
        e.StatusCode = status;
        e.Text = host;
        FSink->QueueEvent(std::move(e));
    }
    TProtocolEvent begin;
    begin.Kind = TProtocolEvent::BeginTransaction;
    begin.Text = FRequest.URL;
    FSink->QueueEvent(std::move(begin));
    FSink->Flush();
}

TProtocolRequest TMirroredTransfer::PlaceRequest(const QString& url) const {
    TProtocolRequest r = FRequest;
    r.URL = url;
    r.Mirrors.reset();
    r.Connections = 1;
    r.OwnConnection = true;
    r.Redirects = 0;
    static const QRegularExpression kLineBreaks(QStringLiteral("[\r\n]"));
    // The download's secrets and the user's own lines go only to the origin they are for.
    const bool secrets = !FRequest.SecretsDropped && OriginOf(url) == FRequest.SecretsOrigin;
    QString headers;
    for (const QString& line : FRequest.AdditionalHeaders.split(kLineBreaks, Qt::SkipEmptyParts)) {
        const bool own = FPlan->PrivateHeaders.contains(
            line.section(QLatin1Char(':'), 0, 0).trimmed(), Qt::CaseInsensitive);
        // The binding's range and conditions are answered here, for the resource as a whole.
        const bool answeredHere = IsHeaderLineNamed(line, QLatin1String("Range")) ||
                                  IsHeaderLineNamed(line, QLatin1String("If-Range")) ||
                                  IsHeaderLineNamed(line, QLatin1String("If-Modified-Since")) ||
                                  IsHeaderLineNamed(line, QLatin1String("If-None-Match"));
        if (answeredHere || (!secrets && own))
            continue;
        headers += line + QLatin1String("\r\n");
    }
    r.AdditionalHeaders = secrets ? headers : WithoutSecretHeaderLines(headers);
    if (!secrets) {
        r.UserName.clear();
        r.Password.clear();
        r.SecretsDropped = true;
    }
    if (r.MaxReceiveSpeed > 0)
        r.MaxReceiveSpeed = std::max<int64_t>(1, r.MaxReceiveSpeed / FConnections);
    if (r.LowSpeedBytes > 0)
        r.LowSpeedBytes = std::max<uint32_t>(1, r.LowSpeedBytes / uint32_t(FConnections));
    return r;
}

void TMirroredTransfer::Send(const TProtocolRequest& request) {
    FRequest = request;
    FSent = true;
    // The binding's range: a part of the resource resumed, when it is still the same one.
    static const QRegularExpression kRange(QStringLiteral("^\\s*bytes=(\\d+)-(\\d*)\\s*$"));
    static const QRegularExpression kLineBreaks(QStringLiteral("[\r\n]"));
    QString range, ifRange;
    for (const QString& line : request.AdditionalHeaders.split(kLineBreaks, Qt::SkipEmptyParts)) {
        if (IsHeaderLineNamed(line, QLatin1String("Range")))
            range = line.mid(6).trimmed();
        else if (IsHeaderLineNamed(line, QLatin1String("If-Range")))
            ifRange = line.mid(9).trimmed();
    }
    FBegin = 0;
    FEnd = FPlan->Size;
    const QRegularExpressionMatch m = kRange.match(range);
    if (m.hasMatch() && (ifRange.isEmpty() || ifRange == FPlan->Validator)) {
        FPart = true;
        FBegin = m.captured(1).toULongLong();
        if (!m.captured(2).isEmpty())
            FEnd = std::min<uint64_t>(FEnd, m.captured(2).toULongLong() + 1);
    }
    FDelivered = FAnnounced = FBegin;
    FFirstPiece = FBegin / FPieceLength;
    // A connection for each place at least, as the download's own allow more.
    FConnections = std::clamp(std::max<int>(FRequest.Connections, int(FPlan->Urls.size())), 1,
                              kMostConnections);
    for (const QString& url : FPlan->Urls) {
        if (FPlaces.size() >= size_t(kMostPlaces))
            break;
        TPlace place;
        place.Request = PlaceRequest(url);
        place.Host = HostConnections::HostOf(url);
        FPlaces.push_back(std::move(place));
    }
    if (FPart && (FBegin >= FPlan->Size || FBegin >= FEnd)) {
        AnnounceResponse(); // nothing of it is left: the part is the whole already
        return;
    }
    // A turn now and then, to find a connection that has stalled.
    FWatch = new QTimer(FContext.get());
    QObject::connect(FWatch, &QTimer::timeout, FContext.get(), [this] { ScheduleTurn(); });
    FWatch->start(std::max(FStallMs / 4, 10));
    ScheduleTurn();
}

void TMirroredTransfer::AnnounceResponse() {
    FAnswered = true;
    const bool none = FPart && FBegin >= FEnd;
    const ULONG code = none ? 416 : FPart ? 206 : 200;
    QString block = QStringLiteral("HTTP/1.1 %1 %2\r\n")
                        .arg(code)
                        .arg(none    ? QLatin1String("Range Not Satisfiable")
                             : FPart ? QLatin1String("Partial Content")
                                     : QLatin1String("OK"));
    block += QLatin1String("Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n");
    if (!FPlan->Validator.isEmpty())
        block += QLatin1String("ETag: ") + FPlan->Validator + QLatin1String("\r\n");
    const uint64_t length = none ? 0 : FEnd - FBegin;
    block += QStringLiteral("Content-Length: %1\r\n").arg(length);
    if (none)
        block += QStringLiteral("Content-Range: bytes */%1\r\n").arg(FPlan->Size);
    else if (FPart)
        block += QStringLiteral("Content-Range: bytes %1-%2/%3\r\n")
                     .arg(FBegin)
                     .arg(FEnd - 1)
                     .arg(FPlan->Size);
    block += QLatin1String("\r\n");
    TProtocolEvent answer;
    answer.Kind = TProtocolEvent::Response;
    answer.StatusCode = code;
    answer.Text = block;
    answer.ulProgressMax = length;
    FSink->QueueEvent(std::move(answer));
    TProtocolEvent mime;
    mime.StatusCode = BINDSTATUS_MIMETYPEAVAILABLE;
    mime.Text = QStringLiteral("application/octet-stream");
    FSink->QueueEvent(std::move(mime));
    TProtocolEvent begin;
    begin.StatusCode = BINDSTATUS_BEGINDOWNLOADDATA;
    begin.Text = FRequest.URL;
    begin.ulProgressMax = length;
    FSink->QueueEvent(std::move(begin));
    if (none)
        Finish(S_OK);
    else
        FSink->Flush();
}

void TMirroredTransfer::DataDelivered() {
    ScheduleTurn();
}

void TMirroredTransfer::Cancel() {
    FEnded = true;
    for (auto& f : FFetchers)
        f->Transfer->Cancel();
    FFetchers.clear();
    FContext.reset();
}

void TMirroredTransfer::SetMaxReceiveSpeed(int64_t bytesPerSecond) {
    FRequest.MaxReceiveSpeed = std::max<int64_t>(bytesPerSecond, 0);
    const int64_t share = FRequest.MaxReceiveSpeed > 0
                              ? std::max<int64_t>(1, FRequest.MaxReceiveSpeed / FConnections)
                              : 0;
    for (TPlace& place : FPlaces)
        place.Request.MaxReceiveSpeed = share;
    for (auto& f : FFetchers)
        if (f->Live())
            f->Transfer->SetMaxReceiveSpeed(share);
}

void TMirroredTransfer::ScheduleTurn() {
    if (FTurnScheduled || FEnded || !FContext || !FSent)
        return;
    FTurnScheduled = true;
    QMetaObject::invokeMethod(
        FContext.get(), [this] { Turn(); }, Qt::QueuedConnection);
}

TMirroredTransfer::TPiece* TMirroredTransfer::PieceAt(uint64_t index) {
    if (index < FFirstPiece || index * FPieceLength >= FEnd)
        return nullptr;
    while (index - FFirstPiece >= FPieces.size()) {
        TPiece piece;
        piece.Begin = (FFirstPiece + FPieces.size()) * FPieceLength;
        piece.End = std::min(piece.Begin + FPieceLength, FPlan->Size);
        piece.Filled = piece.Begin;
        FPieces.push_back(std::move(piece));
    }
    return &FPieces[index - FFirstPiece];
}

void TMirroredTransfer::Receive(TFetcher& f, const char* data, size_t size) {
    FReceived += size;
    if (!f.Live() || !f.Fits)
        return;
    TPiece* piece = PieceAt(f.Piece);
    if (!piece || piece->Fetcher != &f || f.Position != piece->Filled ||
        f.Position + size > f.Until) {
        f.Doomed = f.Refused = true; // more than it asked for
        ScheduleTurn();
        return;
    }
    f.LastBytesMs = NowMs();
    piece->Buffer.Append(data, size);
    if (piece->Digest)
        piece->Digest->Add(data, size);
    piece->Filled += size;
    piece->From |= Bit(f.Place);
    f.Position += size;
    if (piece->Filled == piece->End)
        PieceCame(*piece, f);
}

void TMirroredTransfer::PieceCame(TPiece& piece, TFetcher& f) {
    // Its answer is whole: the connection ends on its own and stays for the place's next.
    piece.Fetcher = nullptr;
    --FPlaces[size_t(f.Place)].Running;
    if (!piece.Digest) {
        piece.Whole = true;
        ScheduleTurn();
        return;
    }
    const std::map<QString, QByteArray> digests = piece.Digest->Finish();
    const auto it = digests.find(FPlan->PieceAlgorithm);
    const uint64_t index = piece.Begin / FPieceLength;
    if (it != digests.end() && it->second == (*FPlan->PieceDigests)[size_t(index)]) {
        piece.Whole = true;
        piece.Digest.reset();
        ScheduleTurn();
        return;
    }
    // Wrong bytes: the piece is fetched again from another place, and the places it came
    // from are asked less.
    qCWarning(lcMirrors) << "piece" << index << "failed its digest";
    for (int i = 0; i < int(FPlaces.size()); ++i)
        if (piece.From & Bit(i))
            Failed(i, CRYPT_E_HASH_VALUE, 2);
    piece.Refused |= piece.From;
    piece.From = 0;
    piece.Filled = piece.Begin;
    piece.Buffer = TBlockQueue();
    piece.Digest = TDataDigest::Start({FPlan->PieceAlgorithm});
    ScheduleTurn();
}

void TMirroredTransfer::FetcherEvent(TFetcher& f, TProtocolEvent event) {
    if (FEnded || !f.Live())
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
        if (AnswerFits(f, event)) {
            f.Fits = FPlaceAnswered = true;
            return;
        }
        f.Doomed = f.Refused = true;
        f.Result = event.StatusCode >= 400 ? HResultFromHttpStatus(event.StatusCode)
                                           : INET_E_DATA_NOT_AVAILABLE;
        qCInfo(lcMirrors) << "a place answers" << event.StatusCode
                          << "for a piece:" << UrlWithoutPassword(f.Request.URL);
        break;
    case TProtocolEvent::Redirect:
    case TProtocolEvent::Authenticate:
    case TProtocolEvent::SecurityProblem:
        f.Question = std::move(event); // answered in the next turn, outside the library
        break;
    case TProtocolEvent::BeginTransaction:
        f.Doomed = f.Refused = true;
        break;
    }
    ScheduleTurn();
}

bool TMirroredTransfer::AnswerFits(TFetcher& f, const TProtocolEvent& event) const {
    THttpHeaders headers;
    headers.Parse(event.Text);
    QByteArray value;
    if (headers.Find("Content-Encoding", &value) && !value.isEmpty() &&
        value.compare("identity", Qt::CaseInsensitive) != 0)
        return false;
    if (event.StatusCode == 206) {
        uint64_t first = 0, last = 0, length = 0;
        return headers.Find("Content-Range", &value) &&
               ParseContentRange(value, &first, &last, &length) && first == f.Position &&
               last + 1 == f.Until && length == FPlan->Size;
    }
    // A place that gives no ranges still serves a piece that is the whole resource.
    bool ok = false;
    return event.StatusCode == 200 && f.Position == 0 && f.Until == FPlan->Size &&
           headers.Find("Content-Length", &value) && value.toULongLong(&ok) == FPlan->Size && ok;
}

void TMirroredTransfer::Turn() {
    FTurnScheduled = false;
    if (FEnded)
        return;
    AnswerPlaces();
    CutStalled();
    Reap();
    if (!FAnswered && FPlaceAnswered)
        AnnounceResponse();
    if (FAnswered)
        Deliver();
    if (FDelivered >= FEnd) {
        Finish(S_OK);
        return;
    }
    Announce();
    if (!Assign())
        Finish(FLastFailure);
}

void TMirroredTransfer::AnswerPlaces() {
    for (auto& f : FFetchers) {
        if (!f->Question || !f->Live())
            continue;
        const TProtocolEvent question = std::move(*f->Question);
        f->Question.reset();
        if (question.Kind == TProtocolEvent::Redirect) {
            // The redirect's rules as the binding's: the secrets stay with their origin, and a
            // place that leaves http and https is left.
            TProtocolRequest next = f->Request;
            const HRESULT hr = FollowRedirect(&next, question.Text, int(question.StatusCode),
                                              [](TProtocolRequest*) { return S_OK; });
            if (FAILED(hr)) {
                f->Doomed = f->Refused = true;
                f->Result = hr;
                continue;
            }
            f->Request = next;
            TProtocolRequest& base = FPlaces[size_t(f->Place)].Request;
            base.URL = next.URL;
            base.UserName = next.UserName;
            base.Password = next.Password;
            base.SecretsDropped = next.SecretsDropped;
            base.AcceptedCertificateOrigin = next.AcceptedCertificateOrigin;
            if (next.SecretsDropped)
                base.AdditionalHeaders = WithoutSecretHeaderLines(base.AdditionalHeaders);
            f->Transfer->Redirect(next);
        } else if (question.Kind == TProtocolEvent::Authenticate) {
            f->Transfer->Credentials(f->Request);
        } else {
            f->Transfer->SecurityAnswer(f->Request);
        }
    }
}

void TMirroredTransfer::CutStalled() {
    const int64_t now = NowMs();
    for (auto& f : FFetchers) {
        if (!f->Live() || now - f->LastBytesMs < FStallMs)
            continue;
        TPiece* piece = PieceAt(f->Piece);
        bool elsewhere = false;
        for (int i = 0; piece && i < int(FPlaces.size()) && !elsewhere; ++i)
            elsewhere = i != f->Place && !FPlaces[size_t(i)].Dropped && !(piece->Refused & Bit(i));
        if (!elsewhere)
            continue; // the download's own stall rule holds for the last place
        qCInfo(lcMirrors) << "a place brings nothing:" << UrlWithoutPassword(f->Request.URL);
        f->Doomed = true;
        f->Result = INET_E_CONNECTION_TIMEOUT;
    }
}

void TMirroredTransfer::Failed(int place, HRESULT why, int weight) {
    TPlace& p = FPlaces[size_t(place)];
    FLastFailure = why;
    p.Failures += weight;
    if (weight == 0 || p.Failures >= kMostPlaceFailures) {
        if (!p.Dropped)
            qCInfo(lcMirrors) << "a place is asked no more:" << UrlWithoutPassword(p.Request.URL);
        p.Dropped = true;
    }
}

void TMirroredTransfer::Reap() {
    for (auto it = FFetchers.begin(); it != FFetchers.end();) {
        TFetcher& f = **it;
        if (f.Live()) {
            ++it;
            continue;
        }
        TPiece* piece = PieceAt(f.Piece);
        if (piece && piece->Fetcher == &f) { // it ended short of its piece
            piece->Fetcher = nullptr;
            --FPlaces[size_t(f.Place)].Running;
            // A place that answers with something else than the range is asked no more.
            Failed(f.Place, FAILED(f.Result) ? f.Result : INET_E_DOWNLOAD_FAILURE,
                   f.Refused ? 0 : 1);
        }
        if (f.OwnSlot)
            FOwnSlotUsed = false;
        f.Transfer->Cancel();
        it = FFetchers.erase(it);
    }
}

void TMirroredTransfer::Deliver() {
    while (!FPieces.empty() && FPieces.front().Whole) {
        TPiece& front = FPieces.front();
        // The part asked for: a resumed part's first piece and a range's last one are
        // fetched whole, to be checked, and only what was asked goes on.
        uint64_t at = front.Begin;
        front.Buffer.Drain([&](const char* data, size_t size) {
            const uint64_t from = std::max(at, FDelivered);
            const uint64_t to = std::min(at + size, FEnd);
            if (to > from)
                FSink->AppendData(data + (from - at), size_t(to - from));
            at += size;
        });
        FDelivered = std::max(FDelivered, std::min(front.End, FEnd));
        if (front.Room > 0)
            FRoomUnread.emplace_back(front.End, front.Room);
        FPieces.pop_front();
        ++FFirstPiece;
    }
}

void TMirroredTransfer::Announce() {
    if (FDelivered <= FAnnounced)
        return;
    FAnnounced = FDelivered;
    AnnounceData(FSink, FEnd - FBegin);
}

int TMirroredTransfer::ChoosePlace(const TPiece& piece, bool* anyLeft) const {
    // The place least busy and least failed, the preferred one of equals.
    int best = -1;
    int bestKey = 0;
    *anyLeft = false;
    for (int i = 0; i < int(FPlaces.size()); ++i) {
        const TPlace& p = FPlaces[size_t(i)];
        if (p.Dropped || (piece.Refused & Bit(i)))
            continue;
        *anyLeft = true;
        const int key = p.Running + 2 * p.Failures;
        if (best < 0 || key < bestKey) {
            best = i;
            bestKey = key;
        }
    }
    return best;
}

bool TMirroredTransfer::Assign() {
    const uint64_t buffered = FSink->BufferedBytes();
    const uint64_t readAt = FDelivered - std::min(buffered, FDelivered);
    while (!FRoomUnread.empty() && FRoomUnread.front().first <= readAt) {
        GiveRoomAhead(FRoomUnread.front().second);
        FRoomUnread.pop_front();
    }
    int live = 0;
    for (const auto& f : FFetchers)
        live += f->Live() ? 1 : 0;
    // No piece beyond as many as there are connections from what the job has read.
    const uint64_t limit = std::min(FEnd, readAt + uint64_t(FConnections + 1) * FPieceLength);
    for (uint64_t index = FFirstPiece; live < FConnections; ++index) {
        TPiece* piece = PieceAt(index);
        if (!piece || piece->Begin >= limit)
            break;
        if (piece->Whole || piece->Fetcher)
            continue;
        bool anyLeft = false;
        const int place = ChoosePlace(*piece, &anyLeft);
        if (!anyLeft) {
            // No place is left to ask for this piece.
            if (piece->Refused != 0)
                FLastFailure = CRYPT_E_HASH_VALUE;
            return false;
        }
        // The front piece is fetched in any case; one ahead of it waits for room.
        const bool front = index == FFirstPiece;
        if (!front && piece->Room == 0) {
            if (!TakeRoomAhead(piece->End - piece->Begin))
                break;
            piece->Room = piece->End - piece->Begin;
        }
        if (!StartFetcher(*piece, place, live))
            break; // the host has no connection free now
        ++live;
    }
    return true;
}

bool TMirroredTransfer::StartFetcher(TPiece& piece, int place, int live) {
    TPlace& p = FPlaces[size_t(place)];
    auto f = std::make_unique<TFetcher>(*this, place);
    // The download's own connection carries one of them (to its host, or the only one that
    // runs: a slot given back elsewhere would never wake this download); every other counts
    // against its host's cap.
    if (HostConnections::Capped()) {
        if (!FOwnSlotUsed && (live == 0 || p.Host == HostConnections::HostOf(FRequest.URL)))
            f->OwnSlot = FOwnSlotUsed = true;
        else if (!HostConnections::TakePiece(p.Host, &f->Host))
            return false;
    }
    if (TakeRoomAhead(kConnectionRoom))
        f->Room = kConnectionRoom;
    f->Piece = piece.Begin / FPieceLength;
    f->Position = piece.Filled;
    f->Until = piece.End;
    if (FChecked && !piece.Digest)
        piece.Digest = TDataDigest::Start({FPlan->PieceAlgorithm});
    f->Request = p.Request;
    f->Request.AdditionalHeaders +=
        QStringLiteral("Range: bytes=%1-%2\r\n").arg(f->Position).arg(f->Until - 1);
    f->Transfer = FConnect(f->Request, f.get());
    piece.Fetcher = f.get();
    ++p.Running;
    TFetcher* started = f.get();
    FFetchers.push_back(std::move(f));
    started->Transfer->SendSettled(started->Request);
    return true;
}

void TMirroredTransfer::Finish(HRESULT result) {
    FEnded = true;
    if (FWatch)
        FWatch->stop();
    for (auto& f : FFetchers)
        f->Transfer->Cancel();
    FFetchers.clear();
    if (SUCCEEDED(result))
        Announce();
    QueueEnd(FSink, result, FRequest.URL, FDelivered - FBegin, FEnd - FBegin);
}
