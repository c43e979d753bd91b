// Where the data of a transfer goes, over libcurl against the scripted HTTP server.
#include "CaseNames.h"
#include "EventRecorder.h"
#include "TestFiles.h"
#include "TestServer.h"
#include "classes.h"

#include "StatusTexts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

namespace {

using testcase::PrintTo;

// Gives each test a fresh download folder and a job set to write files into it. The job runs
// synchronously, so after Get returns the results are in the members below and can be checked at
// once. SetUp puts its own OnComplete in place of the recorder's, and therefore adds the
// "complete:" line to the recorder itself.
class DataReception : public TServedSuite<DataReception> {
protected:
    void SetUp() override {
        ASSERT_TRUE(FServer->Started());
        FFolder = FRoot.filePath("downloads");
        ASSERT_TRUE(QDir().mkdir(FFolder));
        // Synchronous, like the main window: the whole transfer runs inside Download.
        FDownload.SetOptions({TBindInfoOption::GetNewestVersion, TBindInfoOption::PullData});
        FDownload.SetDownloadMethod(dlFile);
        FDownload.SetDownloadDir(FFolder); // no trailing "/": the job adds exactly one
        FDownload.OnComplete = [this](TBSCB* job, TStream* stream, HRESULT result) {
            FRecorder.Lines << QString::fromStdString("complete:" + Hex(result));
            FResult = result;
            // A null stream and an empty one both leave FStream empty, so the difference is kept
            // in a flag of its own.
            FStreamNull = stream == nullptr;
            auto* m = dynamic_cast<TMemoryStream*>(stream);
            FStream = m ? QByteArray(reinterpret_cast<const char*>(m->Memory()), m->Size())
                        : QByteArray();
            FResponseCode = job->ResponseCode();
        };
    }
    // Clears the recorded lines, so a test that calls this twice sees those of the last transfer
    // only. The result members are not cleared: they keep their old values when a transfer ends
    // without OnComplete.
    void Get(const QString& path) {
        FRecorder.Lines.clear();
        FDownload.Download(FServer->Url(path));
    }
    // Hidden files are listed too, so a leftover whose name begins with a dot does not go
    // unnoticed.
    QStringList Files() const { return QDir(FFolder).entryList(QDir::Files | QDir::Hidden); }
    QString InFolder(const QString& name) const { return FFolder + QLatin1Char('/') + name; }

    QTemporaryDir FRoot;
    QString FFolder;
    TUrlDownload FDownload;
    // Must stay below FDownload: members are built in the order of their declaration, and this one
    // is built from the job.
    TEventRecorder FRecorder{FDownload};
    // Starts as a failure, so a test whose OnComplete never ran cannot pass a check for S_OK.
    HRESULT FResult = E_FAIL;
    bool FStreamNull = false;
    QByteArray FStream;
    uint32_t FResponseCode = 0;
};

// One download and where its bytes should end up: the file expected in the folder, and whether
// OnComplete gets a stream and how many bytes it holds.
struct TPlacementCase {
    const char* Name;
    TDownloadMethod Method;
    const char* Path;
    const char* File; // "" for none
    bool StreamNull;
    int StreamBytes;
    const char* TargetName = ""; // the component's name for the file, none when empty
};

class Placement : public DataReception, public testing::WithParamInterface<TPlacementCase> {};

TEST_P(Placement, DataGoesWhereTheMethodAndUrlSay) {
    const TPlacementCase& c = GetParam();
    FDownload.SetDownloadMethod(c.Method);
    // Set in each case, also when empty, which leaves the choice of the name to the answer and the
    // address.
    FDownload.SetTargetName(QString::fromLatin1(c.TargetName));
    Get(c.Path);
    ASSERT_EQ(FResult, S_OK);
    const QStringList expectedFiles =
        *c.File ? QStringList{QString::fromLatin1(c.File)} : QStringList{};
    // The whole listing is compared, so a stray second file fails the test, and so does a file
    // left by a download meant for the stream.
    EXPECT_EQ(Joined(Files()), Joined(expectedFiles));
    if (*c.File) {
        // The paths without a size parameter bring 1000 bytes.
        EXPECT_EQ(ReadFile(InFolder(c.File)), Pattern(1000));
    }
    // Both checks are needed: a null stream and a stream without bytes have the same size here,
    // but a handler must treat them differently.
    EXPECT_EQ(FStreamNull, c.StreamNull);
    EXPECT_EQ(FStream.size(), c.StreamBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Placement,
    testing::Values(
        TPlacementCase{"FileNamedByUrl", dlFile, "/data/a.bin", "a.bin", true, 0},
        TPlacementCase{"BothNamedByUrl", dlBoth, "/data/a.bin", "a.bin", true, 0},
        TPlacementCase{"FileUnnamedUrl", dlFile, "/data/folder/", "index.html", false, 0},
        TPlacementCase{"FileNamedByDisposition", dlFile,
                       "/data/page?disposition=attachment%3B%20filename%3D%22r.pdf%22", "r.pdf",
                       false, 0},
        TPlacementCase{"StreamUnnamedUrl", dlStream, "/data/page", "", false, 1000},
        TPlacementCase{"StreamNamedUrl", dlStream, "/data/a.bin", "", true, 0},
        TPlacementCase{"StreamIgnoresDisposition", dlStream,
                       "/data/page?disposition=attachment%3B%20filename%3Dr.pdf", "", false, 1000},
        TPlacementCase{"GivenNameOverUrl", dlFile, "/data/a.bin", "mine.dat", true, 0, "mine.dat"},
        TPlacementCase{"GivenNameOverDisposition", dlFile,
                       "/data/page?disposition=attachment%3B%20filename%3D%22r.pdf%22", "mine.dat",
                       true, 0, "mine.dat"},
        TPlacementCase{"GivenNameMadeSafe", dlFile, "/data/a.bin", "mine.dat", true, 0,
                       "../mine.dat"},
        TPlacementCase{"NulInThePath", dlFile, "/data/a%00b.bin?size=1000", "ab.bin", true, 0},
        TPlacementCase{"LineBreakInThePath", dlFile, "/data/c%0D%0Ad.bin?size=1000", "cd.bin", true,
                       0}),
    [](const auto& info) { return std::string(info.param.Name); });

// A name of 300 bytes, and what of it the file system can hold.
const std::string kLongDisposition = "attachment; filename=" + std::string(300, 'a') + ".txt";
// 251 letters and the 4 of ".txt" make 255 bytes, the usual limit for one name on Linux file
// systems. The stem is cut and the extension stays whole.
const std::string kLongName = std::string(251, 'a') + ".txt";

struct TDispositionCase {
    const char* Name;
    // The rows hold bare pointers, so the strings behind them must outlive the tests; the long
    // value and name are namespace constants for that reason.
    const char* Value;
    const char* File;
};

class Disposition : public DataReception, public testing::WithParamInterface<TDispositionCase> {};

TEST_P(Disposition, NamesOnlyFilesInsideTheFolder) {
    // The value is escaped so that its quotes, semicolons and spaces reach the server as one query
    // parameter.
    Get("/data/x.bin?disposition=" + Escaped(GetParam().Value));
    ASSERT_EQ(FResult, S_OK);
    EXPECT_EQ(Joined(Files()), GetParam().File);
    // Nothing but the download folder appears beside it.
    EXPECT_EQ(Joined(QDir(FRoot.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)),
              "downloads");
}

// A usable value is reduced to its last segment, with both kinds of slash counted as separators:
// "../../evil.sh" leaves evil.sh. Where nothing usable remains, as with an empty value or "..",
// the name from the address, x.bin, is taken. An extended filename* wins over a plain filename,
// and its percent escapes are read as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Values, Disposition,
    testing::Values(
        TDispositionCase{"Plain", "attachment; filename=report.pdf; size=3", "report.pdf"},
        TDispositionCase{"Quoted", "attachment; filename=\"my file.zip\"; x=1", "my file.zip"},
        TDispositionCase{"ParentDirectory", "attachment; filename=../../evil.sh", "evil.sh"},
        TDispositionCase{"AbsolutePath", "attachment; filename=/etc/passwd", "passwd"},
        TDispositionCase{"Backslashes", "attachment; filename=\"..\\\\..\\\\win.ini\"", "win.ini"},
        TDispositionCase{"EmptyKeepsUrlName", "attachment; filename=", "x.bin"},
        TDispositionCase{"QuotedEmptyKeepsUrlName", "attachment; filename=\"\"", "x.bin"},
        TDispositionCase{"DotDotKeepsUrlName", "attachment; filename=..", "x.bin"},
        TDispositionCase{"ExtendedNameWins",
                         "attachment; filename=\"plain.txt\"; filename*=UTF-8''na%C3%AFve.txt",
                         "na\u00efve.txt"},
        TDispositionCase{"TooLongForTheFileSystem", kLongDisposition.c_str(), kLongName.c_str()}),
    [](const auto& info) { return std::string(info.param.Name); });

// What the file holds afterwards: the old bytes followed by the missing ones, the server's bytes
// from the start, or the old bytes alone.
enum TAfterResume { Appended, Rewritten, Untouched };

struct TResumeCase {
    const char* Name;
    const char* Query;     // how the server answers the range
    const char* Validator; // what the partial file recorded
    // -1 stands for a length that was not recorded.
    int64_t Recorded;      // the whole length it recorded
    // 0 resumes, 1 starts over and 2 cancels; a value outside these, such as the 7 in one row, is
    // expected to act like 0.
    uint32_t Action;       // what OnResume answers
    HRESULT Result;
    bool RangeSent;
    TAfterResume After;
};

class Resume : public DataReception, public testing::WithParamInterface<TResumeCase> {};

// Each row begins with 1000 bytes of "p" on disk and a resource of 5000 bytes on the server. The
// request should ask for the rest from offset 1000, and the file may grow only when the answer
// fits what was recorded; otherwise it is replaced whole or left as it was.
TEST_P(Resume, PartialFileIsAppendedOnlyAfterMatching206) {
    const TResumeCase& c = GetParam();
    const QString url = FServer->Url(QStringLiteral("/data/r.bin?size=5000%1").arg(c.Query));
    const QByteArray partial(1000, 'p'); // told apart from the server's bytes
    // Besides the bytes this records the address, the whole length and the validator, which the
    // job compares with the server's answer.
    ASSERT_TRUE(WritePartialFile(InFolder("r.bin"), partial, url, c.Recorded, c.Validator));
    QString sentRange, sentIfRange;
    FDownload.OnResume = [&](TBSCB*, const QString& name, uint32_t& action) {
        EXPECT_EQ(name, "r.bin");
        action = c.Action;
    };
    FDownload.OnBeginningTransaction = [&](TBSCB*, const QString&, const QString&, uint32_t,
                                           QString& headers) -> HRESULT {
        // The file holds bytes 0 to 999, so the first missing one has offset 1000. The line end is
        // part of the search, so a range with an end, such as 1000-1999, does not count.
        sentRange = headers.contains("Range: bytes=1000-\r\n") ? "yes" : "no";
        // Where the header is missing, section yields an empty string, which is also what a row
        // without a validator or without a range expects.
        sentIfRange = headers.section("If-Range: ", 1).section("\r\n", 0, 0);
        return S_OK;
    };
    FRecorder.Lines.clear();
    FDownload.Download(url);
    EXPECT_EQ(Hex(FResult), Hex(c.Result));
    // After a cancel no request is expected, so the captured headers have nothing to be compared
    // with.
    if (c.Action != 2) {
        EXPECT_EQ(sentRange, c.RangeSent ? "yes" : "no");
        EXPECT_EQ(sentIfRange, c.RangeSent ? c.Validator : "");
    }
    // Pattern(4000, 1000) stands for the server's bytes 1000 to 4999, so the appended file again
    // has 5000 bytes, of which the first 1000 are still "p". A wrong offset or a rewritten start
    // would therefore show.
    const QByteArray expected = c.After == Appended    ? partial + Pattern(4000, 1000)
                                : c.After == Rewritten ? Pattern(5000)
                                                       : partial;
    EXPECT_EQ(ReadFile(InFolder("r.bin")), expected);
    EXPECT_EQ(Joined(Files()), "r.bin") << "no file beside it";
    // Only a finished file loses its mark; an unfinished one can be resumed again.
    EXPECT_EQ(ReadPartialMark(InFolder("r.bin")).has_value(), FAILED(c.Result));
}

// The server accepts this tag and the date below as current for r.bin at 5000 bytes: rows that
// send them get the rest, while the row with "older" gets the whole resource.
const char* const kEtag = "\"r.bin-5000-v1\"";
const char* const kDate = "Tue, 22 Dec 2026 10:00:00 GMT";
const HRESULT kUnfit = INET_E_DATA_NOT_AVAILABLE;

// The failing rows spoil one thing at a time: the start of the range, its Content-Range, its
// total, or the recorded length of 6000 against the real 5000. The row with the wrong total
// records -1, so no recorded length can be the cause of its failure. An answer with the whole body
// is no failure: it rewrites the file from the start.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resume,
    testing::Values(
        TResumeCase{"PartialContentAppends", "", kEtag, 5000, 0, S_OK, true, Appended},
        TResumeCase{"ValidatorByDate", "", kDate, 5000, 0, S_OK, true, Appended},
        TResumeCase{"NoValidatorRecorded", "", "", -1, 0, S_OK, true, Appended},
        TResumeCase{"ChangedResourceComesWhole", "", "\"older\"", 5000, 0, S_OK, true, Rewritten},
        TResumeCase{"WholeAnswerRewrites", "&range=ignore", kEtag, 5000, 0, S_OK, true, Rewritten},
        TResumeCase{"RangeFromWrongStartFails", "&range=wrongstart", kEtag, 5000, 0, kUnfit, true,
                    Untouched},
        TResumeCase{"RangeWithoutContentRangeFails", "&range=norange", kEtag, 5000, 0, kUnfit, true,
                    Untouched},
        TResumeCase{"RangeOfAnotherTotalFails", "&range=wrongtotal", kEtag, -1, 0, kUnfit, true,
                    Untouched},
        TResumeCase{"RecordedLengthDiffers", "", kEtag, 6000, 0, kUnfit, true, Untouched},
        TResumeCase{"ErrorAnswerLeavesIt", "&rangefail=503", kEtag, 5000, 0,
                    HResultFromHttpStatus(503), true, Untouched},
        TResumeCase{"UnknownActionResumes", "", kEtag, 5000, 7, S_OK, true, Appended},
        TResumeCase{"StartOverAsksForEverything", "", kEtag, 5000, 1, S_OK, false, Rewritten},
        TResumeCase{"CancelLeavesFileUntouched", "", kEtag, 5000, 2, E_ABORT, false, Untouched}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TRefusalCase {
    const char* Name;
    int Status;
    bool WithPartial;
};

class Refusal : public DataReception, public testing::WithParamInterface<TRefusalCase> {};

// An error status must end the job as a failure that carries the status, and the error page must
// not reach the disk, neither as a new file nor over a partial one.
TEST_P(Refusal, FailsWithTheStatusAndLeavesTheFileAlone) {
    const TRefusalCase& c = GetParam();
    const QString url = FServer->Url(QStringLiteral("/status/%1?x.bin").arg(c.Status));
    if (c.WithPartial) {
        ASSERT_TRUE(WritePartialFile(InFolder("x.bin"), "partial", url));
    }
    FDownload.Download(url);
    // The status itself stays readable in OnComplete, beside the result made from it.
    EXPECT_EQ(FResponseCode, uint32_t(c.Status));
    EXPECT_EQ(Hex(FResult), Hex(HResultFromHttpStatus(c.Status))) << "a failure, not a Stop";
    // Without a partial file the folder must stay empty, even though the server may have sent a
    // body with the error.
    EXPECT_EQ(Joined(Files()), c.WithPartial ? "x.bin" : "");
    if (c.WithPartial) {
        EXPECT_EQ(ReadFile(InFolder("x.bin")), "partial");
    }
    const QStringList reports = FRecorder.With("progress:");
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.contains(QStringLiteral("progress:%1:Error.").arg(c.Status)));
    // The last report names the status and its reason.
    EXPECT_EQ(reports.last(), QStringLiteral("progress:%1:Error: %1 HTTP %2 %3")
                                  .arg(HResultFromHttpStatus(c.Status))
                                  .arg(c.Status)
                                  .arg(ResponseCodeToText(c.Status)));
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal,
                         testing::Values(TRefusalCase{"NotFound", 404, false},
                                         TRefusalCase{"NotFoundWithPartial", 404, true},
                                         TRefusalCase{"ServerError", 500, false},
                                         TRefusalCase{"UnavailableWithPartial", 503, true},
                                         TRefusalCase{"BadRequest", 400, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// With the stream method the body of an error answer is handed over, both chunk by chunk and in
// the final stream, while the result is still the failure. A caller must therefore look at the
// result before using the bytes.
TEST_F(DataReception, StreamGetsTheBodyOfARefusalAndTheFailure) {
    FDownload.SetDownloadMethod(dlStream);
    QByteArray seen;
    FDownload.OnData = [&](TBSCB*, uint8_t*& buffer, uint32_t& length) {
        seen.append(reinterpret_cast<const char*>(buffer), length);
    };
    Get("/status/500");
    EXPECT_EQ(Hex(FResult), Hex(HResultFromHttpStatus(500)));
    EXPECT_EQ(seen, "status body\n");
    EXPECT_EQ(FStream, "status body\n");
    EXPECT_TRUE(Files().isEmpty());
}

// A length of zero is a complete answer: the job ends with S_OK and creates the file with nothing
// in it.
TEST_F(DataReception, ZeroContentLengthIsAnEmptyFile) {
    Get("/length0");
    EXPECT_EQ(Hex(FResult), Hex(S_OK));
    EXPECT_EQ(Files(), QStringList{"length0"});
    EXPECT_EQ(ReadFile(InFolder("length0")), QByteArray());
}

TEST_F(DataReception, FullDiskAbortsWithTheSystemsReason) {
    // A file size limit makes the disk "full" for this process: a small file fills it at a
    // plain write, a long one while its blocks are written behind the receive.
    struct {
        const char* Name;
        int Size;
        int Limit;
    } const rows[] = {{"small", 300000, 100000}, {"written behind", 12000000, 6000001}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row has its own file name, so the second does not meet the partial file that the
        // first one leaves behind.
        const QString name = QStringLiteral("full%1.bin").arg(row.Size);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // A write beyond the file size limit raises SIGXFSZ, which ends the process by default.
        // With the signal ignored the write fails with an error instead, and the job can report
        // it.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit is lowered. The hard one stays, so the old value can be set again
        // without special rights.
        small.rlim_cur = rlim_t(row.Limit);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        Get(QStringLiteral("/data/%1?size=%2").arg(name).arg(row.Size));
        // The limit holds for the whole process, so it is lifted before the checks, which may
        // themselves write output to a file.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previousHandler);
        // 0x80070070 is the Windows code for a full disk; the number in the message below is the
        // same value read as signed.
        EXPECT_EQ(Hex(FResult), Hex(static_cast<HRESULT>(0x80070070)));
        EXPECT_TRUE(FRecorder.Lines.contains("error:Error: -2147024784 There is not enough "
                                             "space on the disk"));
        EXPECT_EQ(FRecorder.With("complete:").size(), 1);
        // The file must hold each byte up to the limit, also for 6000001, which is no round block
        // size. The comparison sits inside EXPECT_TRUE so that a failure does not print megabytes
        // of data.
        EXPECT_TRUE(ReadFile(InFolder(name)) == Pattern(row.Limit)) << "the partial file stays";
    }
}

// Two levels of the path are missing, and the job ends with 0x80070002, the code for a file that
// was not found.
TEST_F(DataReception, FolderThatCannotBeCreatedIsReported) {
    FDownload.SetDownloadDir(FFolder + "/missing/deeper");
    Get("/data/a.bin");
    EXPECT_EQ(Hex(FResult), Hex(static_cast<HRESULT>(0x80070002)));
}

// Two jobs for one address would write the same file, so the later one is refused. A job for a
// different address is let through and gets a free name instead.
TEST_F(DataReception, TwoJobsNeverWriteOneFile) {
    // The first job stalls half way; a second one of the same address (refused) and one of
    // another address with the same name (numbered) start meanwhile.
    FDownload.SetOptions({TBindInfoOption::Asynchronous});
    // The recorder sets its handlers when it is built, so the OnComplete below must be assigned
    // after this line to replace it.
    TEventRecorder r(FDownload, false);
    QMap<QString, HRESULT> results;
    QMap<QString, QString> names;
    int completions = 0;
    FDownload.OnComplete = [&](TBSCB* job, TStream*, HRESULT hr) {
        ++completions;
        // The refused one ends first, before the first one's result is in.
        const QString key =
            results.contains(job->Info().URL) ? job->Info().URL + "#2" : job->Info().URL;
        results[key] = hr;
        names[key] = job->Info().FileName;
    };
    const QString slow = FServer->Url("/stall/same.bin?size=200000&ms=700");
    const QString other = FServer->Url("/stall/same.bin?size=200000&ms=0");
    FDownload.Download(slow);
    // Gives the first job time to open its file, while its stall of 700 ms keeps it running when
    // the other two start.
    QTest::qWait(300);
    FDownload.Download(slow);
    FDownload.Download(other);
    QElapsedTimer clock;
    clock.start();
    // qWait runs the event loop, without which the asynchronous jobs would not move on; the 10
    // seconds keep a lost completion from hanging the test.
    while (completions < 3 && clock.elapsed() < 10000)
        QTest::qWait(10);
    ASSERT_EQ(completions, 3);
    // 0x80070020 is the sharing violation, whose text is checked at the end.
    EXPECT_EQ(Hex(results[slow]), Hex(static_cast<HRESULT>(0x80070020))) << "the second: refused";
    EXPECT_EQ(results[slow + "#2"], S_OK);
    EXPECT_EQ(names[slow + "#2"], "same.bin");
    EXPECT_EQ(results[other], S_OK);
    // The number goes before the extension, so the file keeps its type.
    EXPECT_EQ(names[other], "same (1).bin");
    EXPECT_EQ(ReadFile(InFolder("same.bin")), Pattern(200000)) << "the first wrote it alone";
    EXPECT_EQ(ReadFile(InFolder("same (1).bin")), Pattern(200000));
    EXPECT_TRUE(r.Lines.contains("error:Error: -2147024864 The process cannot access the file "
                                 "because it is being used by another process"));
}

TEST_F(DataReception, DataHandlerSeesZeroAfterChunksAndMayKeepThemOut) {
    int lastLength = -1;
    FDownload.OnData = [&](TBSCB*, uint8_t*& buffer, uint32_t& length) {
        // A zero follows the data in the buffer, so a handler may read a chunk as a C string; this
        // holds for the empty chunk too.
        EXPECT_EQ(buffer[length], 0);
        lastLength = static_cast<int>(length);
        // length is a reference: what the handler leaves in it is what goes to the file.
        // lastLength was taken before, so it shows what really arrived.
        length = 0; // keeps the chunk out of the file
    };
    Get("/data/a.bin?size=100000");
    EXPECT_EQ(FResult, S_OK);
    EXPECT_EQ(lastLength, 0) << "each notification ends with an empty chunk";
    // The file is created all the same, but holds nothing.
    EXPECT_EQ(ReadFile(InFolder("a.bin")), QByteArray());
}

struct TAuthCase {
    const char* Name;
    const char* User;
    const char* Password;
    bool ViaHandler;
    HRESULT Result;
};

class Authentication : public DataReception, public testing::WithParamInterface<TAuthCase> {};

// What the server received since it was last asked.
QString Seen(const TTestServer& server) {
    // Asks with a job of its own, so the settings, handlers and recorded lines of the job under
    // test stay as they are. The empty options make it synchronous, so the answer is there when
    // Download returns.
    TUrlDownload d;
    d.SetOptions({});
    TEventRecorder r(d, false);
    d.Download(server.Url("/seen"));
    return QString::fromUtf8(r.LastStreamBytes);
}

// Credentials come either from the properties or from the handler, and both ways must lead to the
// same single attempt. With "guess" as the password one request carries them, and the 401 that
// follows ends the job instead of starting another round.
TEST_P(Authentication, RetriesOnceWithCredentials) {
    const TAuthCase& c = GetParam();
    int asked = 0;
    if (c.ViaHandler) {
        FDownload.OnAuthenticate = [&](TBSCB*, HWND&, QString& user, QString& pass) -> HRESULT {
            ++asked;
            user = c.User;
            pass = c.Password;
            return S_OK;
        };
    } else {
        FDownload.SetUserName(c.User);
        FDownload.SetPassword(c.Password);
    }
    // The answer is thrown away: the call empties the server's record, so the count below covers
    // this transfer alone.
    Seen(*FServer);
    Get("/auth?user=ann&pass=secret");
    EXPECT_EQ(Hex(FResult), Hex(c.Result));
    // One try with the credentials, however it ends; none without them.
    const bool given = *c.User || *c.Password;
    EXPECT_EQ(Seen(*FServer).count("Authorization: Basic"), given ? 1 : 0);
    if (c.ViaHandler) {
        // The handler is not asked again within one download, which could otherwise go on
        // endlessly with a wrong password.
        EXPECT_EQ(asked, 1);
    }
    if (SUCCEEDED(c.Result)) {
        EXPECT_EQ(ReadFile(InFolder("auth")), "welcome\n");
    } else {
        // The report carries the bare status.
        EXPECT_TRUE(FRecorder.Lines.contains("progress:401:Error."));
        EXPECT_TRUE(Files().isEmpty()) << "a refusal is not saved";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Authentication,
    testing::Values(TAuthCase{"Properties", "ann", "secret", false, S_OK},
                    TAuthCase{"Handler", "ann", "secret", true, S_OK},
                    TAuthCase{"WrongPassword", "ann", "guess", false, HResultFromHttpStatus(401)},
                    TAuthCase{"NoCredentials", "", "", false, HResultFromHttpStatus(401)}),
    [](const auto& info) { return std::string(info.param.Name); });

// Over several connections the job still sees one body in order: its data, its progress and
// the file are those of one connection.
TEST_F(DataReception, PiecesOverSeveralConnectionsReachTheJobInOrder) {
    constexpr qsizetype kSize = 12000000;
    for (const TDownloadMethod method : {dlFile, dlStream}) {
        SCOPED_TRACE(method == dlFile ? "file" : "stream");
        FDownload.SetDownloadMethod(method);
        FDownload.SetConnections(4);
        QByteArray seenData;
        // This handler and the one for progress capture variables of the current round by
        // reference, so both must be set anew for each method.
        FDownload.OnData = [&](TBSCB*, uint8_t*& buffer, uint32_t& length) {
            seenData.append(reinterpret_cast<const char*>(buffer), length);
        };
        std::vector<uint64_t> progress;
        FDownload.OnProgress = [&](TBSCB*, uint64_t done, uint64_t max, uint32_t code,
                                   const QString&, const QString&, const QString&, const QString&,
                                   const QString&, const QString&) {
            if (code == BINDSTATUS_DOWNLOADINGDATA) {
                // The maximum is the size of the whole file from the first report on, not that of
                // one piece.
                EXPECT_EQ(max, uint64_t(kSize));
                progress.push_back(done);
            }
        };
        // Empties the server's record, so a Range header found afterwards belongs to this
        // transfer.
        Seen(*FServer);
        // The two rounds ask for different names, which keeps their requests and files apart.
        const QString name = method == dlFile ? "inorder-file.bin" : "inorder-stream.bin";
        Get("/data/" + name + "?size=12000000&rate=8000000");
        ASSERT_EQ(FResult, S_OK);
        EXPECT_TRUE(Seen(*FServer).contains("Range: bytes=")) << "fetched in pieces";
        EXPECT_EQ(seenData, Pattern(kSize));
        if (method == dlFile) {
            EXPECT_EQ(ReadFile(InFolder(name)), Pattern(kSize));
        }
        ASSERT_FALSE(progress.empty());
        // Equal neighbours are allowed, a step back is not: a piece that finished early must not
        // be counted before the ones in front of it have been delivered.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), uint64_t(kSize));
    }
}

// Pieces fetched ahead of all downloads together stay within the process's budget; a
// download that finds it spent goes on with fewer connections and still ends whole.
TEST_F(DataReception, PiecesAheadOfAllDownloadsStayWithinTheBudget) {
    constexpr qsizetype kSize = 12000000;
    // The limits belong to the process and not to one job, so the old ones are kept here and put
    // back after the downloads.
    const TTransferLimits before = CurrentTransferLimits();
    TTransferLimits limits = before;
    // Twice 2 MiB are 4194304 bytes, to be shared by three downloads that may each open 8
    // connections, so the budget is bound to run short.
    limits.MaxPiecesAhead = 2 * (int64_t(2) << 20); // two pieces for everybody
    SetTransferLimits(limits);
    TUrlDownload d;
    d.SetOptions({TBindInfoOption::Asynchronous});
    d.SetDownloadMethod(dlFile);
    d.SetDownloadDir(FFolder);
    d.SetConnections(8);
    int64_t most = 0;
    TEventRecorder r(d, false);
    // Samples the amount held at each progress report of any of the three downloads; most keeps
    // the highest sample.
    d.OnProgress = [&](TBSCB*, uint64_t, uint64_t, uint32_t, const QString&, const QString&,
                       const QString&, const QString&, const QString&,
                       const QString&) { most = std::max(most, PiecesAheadHeld()); };
    Seen(*FServer);
    for (const char* name : {"budget1.bin", "budget2.bin", "budget3.bin"})
        d.Download(FServer->Url(QStringLiteral("/data/%1?size=12000000&rate=8000000").arg(name)));
    // Each wait takes one completion, so three of them cover the three downloads in whatever order
    // they end.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(r.WaitForComplete(30000));
    SetTransferLimits(before);
    EXPECT_EQ(r.LastResult, S_OK);
    EXPECT_TRUE(Seen(*FServer).contains("Range: bytes=")) << "fetched in pieces";
    // Without this the upper bound would also hold if no piece had ever been fetched ahead.
    EXPECT_GT(most, 0);
    EXPECT_LE(most, limits.MaxPiecesAhead);
    // A piece whose share was not returned would shrink the budget for later downloads in the same
    // process.
    EXPECT_EQ(PiecesAheadHeld(), 0) << "all given back";
    // LastResult speaks only for the download that ended last, so the content of each file is
    // checked as well.
    for (const char* name : {"budget1.bin", "budget2.bin", "budget3.bin"})
        EXPECT_EQ(ReadFile(InFolder(name)), Pattern(kSize)) << name;
}

TEST_F(DataReception, PostThenRedirectThenGet) {
    FDownload.SetDownloadMethod(dlStream);
    FDownload.SetMethod(TBindVerbOption::Post);
    FDownload.SetPostData("abc");
    // /echo answers with the request it received, beginning with its verb, so the stream shows
    // what was sent after the redirect. A 302 turns the POST into a GET.
    Get("/redirect?code=302&to=/echo");
    ASSERT_EQ(FResult, S_OK);
    EXPECT_TRUE(FStream.startsWith("METHOD GET\n")) << FStream.left(200).toStdString();
}

TEST_F(DataReception, RequestCarriesVerbBodyAgentAndHeaders) {
    QTemporaryDir dir;
    const QString upload = dir.filePath("upload.txt");
    WriteFile(upload, "file body");
    FDownload.SetDownloadMethod(dlStream);
    FDownload.SetMethod(TBindVerbOption::Put);
    // Both sources of a body are set on purpose, to show which one is sent.
    FDownload.SetPostData("ignored");
    FDownload.SetPutFileName(upload);
    FDownload.SetUserAgent("Velodrop-Test");
    FDownload.Loaded();
    FDownload.AdditionalHeader().Add("X-Extra: 42");
    Get("/echo");
    ASSERT_EQ(FResult, S_OK);
    const QString text = QString::fromUtf8(FStream);
    EXPECT_TRUE(text.startsWith("METHOD PUT\n"));
    // The given agent does not replace the built-in one but is added after it.
    EXPECT_TRUE(text.contains("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; "
                              "SV1) Velodrop-Test"));
    EXPECT_TRUE(text.contains("X-Extra: 42"));
    // The echo ends with the body of the request, so this tells the file's content from the post
    // data.
    EXPECT_TRUE(text.endsWith("file body")) << "the file wins over the post data";
}

TEST_F(DataReception, CustomVerbIsSentAndAnUnsafeOneRefused) {
    FDownload.SetDownloadMethod(dlStream);
    FDownload.SetMethod(TBindVerbOption::Custom);
    FDownload.SetCustomVerb("PROPFIND");
    Get("/echo");
    ASSERT_EQ(FResult, S_OK);
    EXPECT_TRUE(FStream.startsWith("METHOD PROPFIND\n"));

    // Spaces and line breaks in a verb would end the request line early and let the rest pass as
    // headers and a second request. Such a verb must fail with INET_E_INVALID_REQUEST.
    FDownload.SetCustomVerb("GET /x HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET");
    Get("/echo");
    EXPECT_EQ(Hex(FResult), Hex(INET_E_INVALID_REQUEST));
}

TEST_F(DataReception, UnreadableUploadFileFailsTheStart) {
    FDownload.SetMethod(TBindVerbOption::Put);
    FDownload.SetPutFileName(FRoot.filePath("does-not-exist"));
    Get("/echo");
    // The start itself fails, so OnComplete does not run and FResult keeps its initial value; the
    // outcome is read from the recorded lines instead. -2147024894 is 0x80070002 read as signed.
    EXPECT_EQ(FRecorder.With("complete:").size(), 0);
    EXPECT_EQ(FRecorder.With("progress:").last(), "progress:-2147024894:Error in Bind To Storage.");
    EXPECT_TRUE(FRecorder.Lines.contains(
        "error:Error: -2147024894 The system cannot find the file specified"));
}

// Adds a second server that speaks TLS with a certificate made for this suite. The certificate is
// signed by its own key, so no authority vouches for it and each transfer meets a security problem
// first.
class Https : public DataReception {
protected:
    // Hides the base's function of the same name, so the base must be called explicitly or the
    // plain server that SetUp checks would be missing.
    static void SetUpTestSuite() {
        FCerts = new QTemporaryDir;
        const QString cert = FCerts->filePath("cert.pem"), key = FCerts->filePath("key.pem");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                  "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                  "subjectAltName=IP:127.0.0.1"});
        // The server is given both files on its command line, so they must be complete before it
        // starts.
        openssl.waitForFinished(60000);
        FTlsServer = new TTestServer("http_server.py", {"--tls", cert, key});
        DataReception::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        // The server goes before the folder that holds its certificate and key.
        delete FTlsServer;
        delete FCerts;
        DataReception::TearDownTestSuite();
    }
    static QTemporaryDir* FCerts;
    static TTestServer* FTlsServer;
};

QTemporaryDir* Https::FCerts = nullptr;
TTestServer* Https::FTlsServer = nullptr;

TEST_F(Https, SelfSignedCertificateIsRefusedWithoutHandler) {
    ASSERT_TRUE(FTlsServer->Started());
    FDownload.Download(FTlsServer->Url("/data/s.bin"));
    EXPECT_TRUE(FRecorder.Lines.contains("progress:12045:Security Problem."));
    // The result is made from the same problem that the progress line reports as 12045.
    EXPECT_EQ(Hex(FResult), Hex(HResultFromWinInet(ERROR_INTERNET_INVALID_CA)))
        << "the binding ends with the problem, as a failure";
    EXPECT_TRUE(Files().isEmpty());
}

// S_OK from the handler is enough for the transfer to go on and end like one without a problem;
// the handler learns the reason as the number 12045.
TEST_F(Https, HandlerThatAcceptsLetsTheTransferGoOn) {
    ASSERT_TRUE(FTlsServer->Started());
    uint32_t problem = 0;
    FDownload.OnSecurityProblem = [&](TBSCB*, uint32_t p) -> HRESULT {
        problem = p;
        return S_OK;
    };
    FDownload.Download(FTlsServer->Url("/data/s.bin"));
    EXPECT_EQ(problem, 12045u);
    EXPECT_EQ(FResult, S_OK);
    EXPECT_EQ(ReadFile(InFolder("s.bin")), Pattern(1000));
}

// A certificate accepted despite its problem is that server key's only: a server that shows
// another key fails as if nothing had been accepted.
TEST_F(Https, AnAcceptedCertificateIsTheKeyThatWasSeenAndNoOther) {
    ASSERT_TRUE(FTlsServer->Started());
    QProcess pin;
    // Takes the public key out of the certificate, hashes its DER form with SHA-256 and encodes
    // the digest in base64, the form libcurl expects after "sha256//". The path is passed as $0,
    // so the shell does not interpret what is in it.
    pin.start("sh", {"-c",
                     "openssl x509 -in \"$0\" -pubkey -noout | openssl pkey -pubin "
                     "-outform der | openssl dgst -sha256 -binary | base64",
                     FCerts->filePath("cert.pem")});
    ASSERT_TRUE(pin.waitForFinished(30000));
    const QString seen = "sha256//" + QString::fromLatin1(pin.readAllStandardOutput()).trimmed();
    // 43 letters and one "=" are 44 characters, the base64 length of a 32-byte digest, so this pin
    // is well formed and fails for its value alone.
    const QString other = "sha256//" + QString(43, 'A') + "=";
    // The handler accepts whatever it is asked, so a failure below can only come from the pinned
    // key.
    FDownload.OnSecurityProblem = [](TBSCB*, uint32_t) -> HRESULT { return S_OK; };
    // The wrong key goes first: the check for an empty folder would fail once the right key had
    // let p.bin be written.
    for (const QString& key : {other, seen}) {
        SCOPED_TRACE(key.toStdString());
        FDownload.SetPinnedPublicKey(key);
        // Set to success before each transfer, so a failure seen below was reported by this one
        // and is not a leftover.
        FResult = S_OK;
        FDownload.Download(FTlsServer->Url("/data/p.bin"));
        if (key == seen) {
            EXPECT_EQ(FResult, S_OK);
            EXPECT_EQ(ReadFile(InFolder("p.bin")), Pattern(1000));
        } else {
            EXPECT_TRUE(FAILED(FResult)) << Hex(FResult);
            EXPECT_TRUE(Files().isEmpty());
        }
    }
}

} // namespace
