// A resource in pieces from several scripted places: what the binding gets when a place
// corrupts a piece, is down or answers without ranges, and when it resumes a part.
#include "mirroredtransfer.h"
#include "wininet.h"

#include "TestFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

constexpr uint64_t kPiece = 256u << 10;
// 2622674 bytes: the last piece starts at 2621440 and holds only 1234, which tests the end of the
// ranges and of the digests.
constexpr uint64_t kSize = 10 * kPiece + 1234; // eleven pieces, the last a short one
const QByteArray kBody = Pattern(qsizetype(kSize));
const QString kValidator = QStringLiteral("\"mirrors-test\"");

// How a place answers: its host names it ("http://good.test/f", "http://bad.test/f").
enum class TPlaceWay {
    Serve,    // the range asked for
    Corrupt,  // the range, with the byte at kWrongAt changed
    Down,     // no connection
    NoRanges, // 200 with the whole body, whatever was asked
    Stall,    // the answer, then nothing
};
constexpr uint64_t kWrongAt = kPiece + 17; // in the second piece, the second place's first

// Looks for the word anywhere in the address, so a host's name alone sets its behaviour. Hosts
// with none of these words, such as good.test and other.test, serve properly.
TPlaceWay WayOf(const QString& url) {
    if (url.contains(QLatin1String("bad")))
        return TPlaceWay::Corrupt;
    if (url.contains(QLatin1String("down")))
        return TPlaceWay::Down;
    if (url.contains(QLatin1String("whole")))
        return TPlaceWay::NoRanges;
    if (url.contains(QLatin1String("stall")))
        return TPlaceWay::Stall;
    return TPlaceWay::Serve;
}

// The ranges each place was asked for, and the header lines they got.
struct TAsked {
    // Entries with equal keys keep the order they were added in, so the last host listed for a
    // piece is the last one asked. The check on refetched pieces relies on that.
    std::multimap<uint64_t, QString> RangesFrom; // the first byte asked -> the place's host
    std::map<QString, QString> HeadersOf;        // host -> the last request's lines
};

QString HostIn(const QString& url) {
    return url.section(QLatin1Char('/'), 2, 2);
}

// Stands in for a network connection to one place. A request is noted in the shared record and
// answered from kBody on a later turn of the event loop, in the way the place's host name asks
// for. It keeps one range at a time, so a new request overwrites the last. The record is held by
// reference and must outlive the connection.
class TPlaceConnection final : public TPieceConnection {
public:
    TPlaceConnection(TProtocolSink* sink, TAsked& asked) : FSink(sink), FAsked(asked) {}
    void Start() override {}
    void Send(const TProtocolRequest& request) override { SendSettled(request); }
    void SendSettled(const TProtocolRequest& request) override {
        static const QRegularExpression kRange(QStringLiteral("Range: bytes=(\\d+)-(\\d+)"));
        const QRegularExpressionMatch m = kRange.match(request.AdditionalHeaders);
        FAt = m.captured(1).toULongLong();
        // The header names the last byte, whereas FEnd is one past it: "bytes=262144-524287" gives
        // 262144 and 524288, a length of 262144.
        FEnd = m.captured(2).toULongLong() + 1;
        FWay = WayOf(request.URL);
        FAsked.RangesFrom.emplace(FAt, HostIn(request.URL));
        FAsked.HeadersOf[HostIn(request.URL)] = request.AdditionalHeaders;
        // Answering later keeps the sink from being called while the transfer is still inside its
        // Send. With FContext as the context, a connection destroyed before then drops the call
        // instead of running it on a dead object.
        QTimer::singleShot(0, &FContext, [this] { Respond(); });
    }
    void Redirect(const TProtocolRequest&) override {}
    void Credentials(const TProtocolRequest&) override {}
    void SecurityAnswer(const TProtocolRequest&) override {}
    void DataDelivered() override {}
    void Cancel() override { FEnded = true; }

private:
    void Queue(TProtocolEvent e) {
        // A cancelled connection must stay silent, also when the cancel comes between the answer
        // and the stop.
        if (!FEnded)
            FSink->QueueEvent(std::move(e));
    }
    void Respond() {
        if (FEnded)
            return;
        if (FWay == TPlaceWay::Down) {
            // Stops without a Response before it, as a connection that was never made has no
            // status to report.
            TProtocolEvent stop;
            stop.Kind = TProtocolEvent::Stop;
            stop.Result = INET_E_CANNOT_CONNECT;
            Queue(stop);
            return;
        }
        if (FWay == TPlaceWay::NoRanges) {
            // The range asked for is dropped, so the body starts at 0 even if a later piece was
            // wanted. The receiver has to notice this from the 200.
            FAt = 0;
            FEnd = kSize;
        }
        TProtocolEvent answer;
        answer.Kind = TProtocolEvent::Response;
        answer.StatusCode = FWay == TPlaceWay::NoRanges ? 200 : 206;
        answer.Text =
            answer.StatusCode == 200
                ? QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: %1\r\n\r\n").arg(kSize)
                : QStringLiteral("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                                 "%1-%2/%3\r\nContent-Length: %4\r\n\r\n")
                      .arg(FAt)
                      .arg(FEnd - 1)
                      .arg(kSize)
                      .arg(FEnd - FAt);
        Queue(answer);
        // The answer is flushed by itself, so that a stalling place is seen to have answered
        // before it goes quiet.
        FSink->Flush();
        // No data and no stop follow, so only the transfer can end the wait.
        if (FWay == TPlaceWay::Stall)
            return;
        QByteArray bytes = kBody.mid(qsizetype(FAt), qsizetype(FEnd - FAt));
        // Changes the byte only if this range covers it; for the second piece, which starts at
        // 262144, it is index 17. Length and headers stay right, so nothing but the piece's digest
        // can reveal the change.
        if (FWay == TPlaceWay::Corrupt && kWrongAt >= FAt && kWrongAt < FEnd)
            bytes[qsizetype(kWrongAt - FAt)] = char(bytes[qsizetype(kWrongAt - FAt)] ^ 0xff);
        FSink->AppendData(bytes.constData(), size_t(bytes.size()));
        TProtocolEvent stop;
        stop.Kind = TProtocolEvent::Stop;
        Queue(stop);
        FSink->Flush();
    }

    TProtocolSink* FSink;
    TAsked& FAsked;
    TPlaceWay FWay = TPlaceWay::Serve;
    uint64_t FAt = 0, FEnd = 0;
    bool FEnded = false;
    // Declared last and so destroyed first, which cancels a waiting answer while the other members
    // still exist.
    QObject FContext;
};

// The binding's side: the answer, the bytes and the stop.
class TBindingSide final : public TProtocolSink {
public:
    void AppendData(const char* data, size_t size) override { Bytes.append(data, qsizetype(size)); }
    void QueueEvent(TProtocolEvent event) override {
        // Sent from the event loop and not from inside this call, so the transfer is not entered
        // again while it is reporting. Transfer must be set before Start.
        if (event.Kind == TProtocolEvent::BeginTransaction)
            QTimer::singleShot(0, [this] { Transfer->Send(Request); });
        if (event.Kind == TProtocolEvent::Response) {
            Code = event.StatusCode;
            Answer = event.Text;
        }
        if (event.Kind == TProtocolEvent::Stop) {
            Stopped = true;
            Result = event.Result;
        }
    }
    void Flush() override {}
    // Reports that nothing is waiting, like a reader that always keeps up.
    uint64_t BufferedBytes() const override { return 0; }

    TProtocolTransfer* Transfer = nullptr;
    TProtocolRequest Request;
    QByteArray Bytes;
    ULONG Code = 0;
    QString Answer;
    bool Stopped = false;
    // Differs from every result in the table, so a stop that never came cannot pass for an
    // expected one.
    HRESULT Result = E_PENDING;
};

// Describes the resource as it should be: its size, validator and one SHA-256 digest for each
// piece. The digests come from the true body, so a corrupted piece cannot match. X-Token is named
// as private, to be kept from places outside the origin of the secrets.
std::shared_ptr<TMirrorPlan> PlanOf(const QStringList& places) {
    auto plan = std::make_shared<TMirrorPlan>();
    plan->Urls = places;
    plan->Size = kSize;
    plan->PieceAlgorithm = QStringLiteral("sha-256");
    plan->PieceLength = kPiece;
    auto digests = std::make_shared<std::vector<QByteArray>>();
    // Runs eleven times; mid() stops at the end of the body, so the last digest covers 1234 bytes.
    for (uint64_t at = 0; at < kSize; at += kPiece)
        digests->push_back(QCryptographicHash::hash(kBody.mid(qsizetype(at), qsizetype(kPiece)),
                                                    QCryptographicHash::Sha256));
    plan->PieceDigests = std::move(digests);
    plan->Validator = kValidator;
    plan->PrivateHeaders << QStringLiteral("X-Token");
    return plan;
}

struct TMirrorsCase {
    const char* Name;
    QStringList Places;
    QString Range; // the binding's own lines: a part resumed
    HRESULT Result;
    ULONG Code;    // of the answer the binding gets; 0: none
    uint64_t From; // where the bytes it gets begin
};

// Lets a failed test name its case instead of dumping the bytes of the structure.
void PrintTo(const TMirrorsCase& c, std::ostream* os) {
    *os << c.Name;
}

class MirroredPieces : public testing::TestWithParam<TMirrorsCase> {};

// Runs a whole transfer against the scripted places and checks four things: the result and status,
// the bytes, which hosts saw the private lines, and that a corrupted piece was fetched again. Both
// asked and binding are declared before the transfer, which refers to them and so must be
// destroyed first.
TEST_P(MirroredPieces, TheBindingGetsCheckedBytesOrTheFailure) {
    const TMirrorsCase& c = GetParam();
    TAsked asked;
    TBindingSide binding;
    binding.Request.URL = c.Places.front();
    binding.Request.SecretsOrigin = QStringLiteral("http://good.test:80");
    binding.Request.UserName = QStringLiteral("ann");
    binding.Request.Password = QStringLiteral("secret");
    binding.Request.Mirrors = PlanOf(c.Places);
    binding.Request.Connections = 2;
    // One harmless line and two secret ones: User-Agent should reach every place, the other two
    // only good.test.
    binding.Request.AdditionalHeaders = QStringLiteral("User-Agent: t\r\nX-Token: 1\r\n"
                                                       "Authorization: Bearer x\r\n") +
                                        c.Range;
    TMirroredTransfer transfer(
        binding.Request, &binding,
        [&](const TProtocolRequest&, TProtocolSink* sink) {
            return std::unique_ptr<TPieceConnection>(
                std::make_unique<TPlaceConnection>(sink, asked));
        },
        200);
    binding.Transfer = &transfer;
    transfer.Start();
    QElapsedTimer clock;
    clock.start();
    // All parties run on this thread's event loop, so it must be kept turning here. The 20 seconds
    // only keep a hanging transfer from blocking the test run.
    while (!binding.Stopped && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // Ends what is still open, such as a stalled connection, before the records are examined.
    transfer.Cancel();
    ASSERT_TRUE(binding.Stopped);
    EXPECT_EQ(binding.Result, c.Result) << std::hex << binding.Result;
    EXPECT_EQ(binding.Code, c.Code) << binding.Answer.toStdString();
    if (SUCCEEDED(c.Result)) {
        EXPECT_TRUE(binding.Bytes == kBody.mid(qsizetype(c.From))) << "checked bytes in order";
    } else {
        // Compares only as many bytes as arrived. None at all is fine, but a single wrong byte
        // handed on before the failure is not.
        EXPECT_TRUE(binding.Bytes == kBody.mid(qsizetype(c.From), binding.Bytes.size()))
            << "what came before the failure was right";
    }
    // The secrets and the user's own lines went to their origin only.
    for (const auto& [host, lines] : asked.HeadersOf) {
        // Only hosts that were really asked appear here, so a place that was never needed is not
        // checked.
        const bool own = host == QLatin1String("good.test");
        EXPECT_EQ(lines.contains(QLatin1String("X-Token")), own) << host.toStdString();
        EXPECT_EQ(lines.contains(QLatin1String("Authorization")), own) << host.toStdString();
        EXPECT_TRUE(lines.contains(QLatin1String("User-Agent"))) << host.toStdString();
    }
    if (c.Places.contains(QStringLiteral("http://bad.test/f")) && SUCCEEDED(c.Result)) {
        // The corrupted piece came again, from another place.
        const auto [first, last] = asked.RangesFrom.equal_range(kWrongAt / kPiece * kPiece);
        QStringList from;
        for (auto it = first; it != last; ++it)
            from << it->second;
        // Needs at least two requests for the piece, one of them to the corrupting place;
        // otherwise the case would pass without having met the bad bytes.
        EXPECT_TRUE(from.contains(QLatin1String("bad.test")) && from.size() >= 2)
            << from.join(QLatin1Char(' ')).toStdString();
        EXPECT_NE(from.last(), QLatin1String("bad.test")) << "fetched again elsewhere";
    }
}

const QString kGood = QStringLiteral("http://good.test/f");
const QString kOther = QStringLiteral("http://other.test/f");
const QString kBad = QStringLiteral("http://bad.test/f");
const QString kDown = QStringLiteral("http://down.test/f");
const QString kWhole = QStringLiteral("http://whole.test/f");
const QString kStall = QStringLiteral("http://stall.test/f");
// An open-ended range, as a resuming download sends it. The scripted places read only ranges with
// both ends, so the transfer must split the rest into pieces of its own.
const QString kResume = QStringLiteral("Range: bytes=%1-\r\nIf-Range: %2\r\n");

// The resumed part begins at 524293, five bytes into the third piece, though a digest can only be
// checked over a whole piece. A validator that does not match brings the whole resource with 200
// from byte 0. A part that already has all 2622674 bytes gets 416 and no data, yet counts as
// success. With only the corrupting place the answer is still 200, because the failure comes after
// it; with every place down there is no answer, so the code stays 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MirroredPieces,
    testing::Values(
        TMirrorsCase{"OneCorruptsOneIsDown", {kGood, kBad, kDown, kOther}, {}, S_OK, 200, 0},
        TMirrorsCase{"ResumedPartInAPiece",
                     {kGood, kOther},
                     kResume.arg(2 * kPiece + 5).arg(kValidator),
                     S_OK,
                     206,
                     2 * kPiece + 5},
        TMirrorsCase{"AnotherResourcesPartComesWhole",
                     {kGood, kOther},
                     kResume.arg(kPiece).arg(QStringLiteral("\"other\"")),
                     S_OK,
                     200,
                     0},
        TMirrorsCase{"APartThatIsWholeAlready",
                     {kGood},
                     kResume.arg(kSize).arg(kValidator),
                     S_OK,
                     416,
                     kSize},
        // Every place gives the piece wrong: the download fails, never with wrong bytes.
        TMirrorsCase{"EveryPlaceCorrupts", {kBad}, {}, CRYPT_E_HASH_VALUE, 200, 0},
        TMirrorsCase{"EveryPlaceIsDown", {kDown, kDown}, {}, INET_E_CANNOT_CONNECT, 0, 0},
        // A place without ranges is left; the others serve the pieces.
        TMirrorsCase{"APlaceWithoutRanges", {kWhole, kGood}, {}, S_OK, 200, 0},
        // A place that answers and then brings nothing is cut; its pieces come elsewhere.
        TMirrorsCase{"APlaceThatStalls", {kStall, kGood}, {}, S_OK, 200, 0}),
    [](const testing::TestParamInfo<TMirrorsCase>& info) { return info.param.Name; });

} // namespace
