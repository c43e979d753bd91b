// The lives of a job and of its binding (through the scripted protocol) and of a libcurl
// transfer (against the scripted servers), as the phase changes they trace.
#include "EventRecorder.h"
#include "TestServer.h"
#include "scriptedprotocol.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

using S = TScriptStep;

// The phases one machine ("binding" or "transfer") went through, while it lives.
class TPhaseRecorder {
public:
    // The trace callback captures this, so the recorder has to stay in place until its destructor
    // takes the trace out again. The lambda's own machine parameter hides the constructor's.
    explicit TPhaseRecorder(const char* machine) : FMachine(machine) {
        SetPhaseTrace([this](const char* machine, const char* from, const char* to) {
            // FMachine is a QString, so this compares the text of the names and not their
            // addresses.
            if (FMachine != machine)
                return;
            // The first change adds both of its ends, later ones only the phase entered. Created
            // to Starting and then Starting to Done is thus kept as "Created Starting Done". The
            // changes of two machines of one kind would be mixed in one list, which is why a test
            // runs a single download while it records.
            if (FPhases.isEmpty())
                FPhases << QString::fromLatin1(from);
            FPhases << QString::fromLatin1(to);
        });
    }
    // An empty function replaces the callback, which would otherwise be called with a dangling
    // this at the next phase change of a later test.
    ~TPhaseRecorder() { SetPhaseTrace({}); }
    QString Phases() const { return FPhases.join(QLatin1Char(' ')); }

private:
    QString FMachine;
    QStringList FPhases;
};

// One row of the table. Name also becomes the test's suffix, so it has to be unique and made of
// letters and digits. Arrange may be empty, and Phases is the whole trace joined by single spaces.
struct TBindingCase {
    const char* Name;
    bool Asynchronous;
    std::vector<TScriptStep> Script;
    std::function<void(TUrlDownload&)> Arrange;
    const char* Phases;
};

// GoogleTest finds this by argument-dependent lookup and so prints the row's name instead of the
// raw bytes of the struct.
void PrintTo(const TBindingCase& c, std::ostream* os) {
    *os << c.Name;
}

class BindingPhases : public testing::TestWithParam<TBindingCase> {};

TEST_P(BindingPhases, FollowTheTable) {
    const TBindingCase& c = GetParam();
    // The scope and the phase recorder are declared before the component and so outlive it: the
    // scheme stays registered and the trace stays valid while the component is destroyed.
    TScopedProtocol scope("http", std::make_shared<TScriptedProtocol>(c.Script));
    TPhaseRecorder phases("binding");
    TUrlDownload d;
    d.SetOptions(c.Asynchronous ? TBindInfoOptions{TBindInfoOption::Asynchronous}
                                : TBindInfoOptions{});
    TEventRecorder r(d, false);
    // Arrange comes after the event recorder is attached, so a handler it assigns is the one in
    // force during the download.
    if (c.Arrange)
        c.Arrange(d);
    d.Download("http://scripted.test/page");
    // A synchronous binding has already run inside Download; an asynchronous one needs the event
    // loop. The answer of the wait is not checked here, since a binding that never ends shows as a
    // trace that is too short.
    if (c.Asynchronous)
        r.WaitForComplete(5000);
    EXPECT_EQ(phases.Phases().toStdString(), c.Phases);
}

// A transfer that succeeds: one chunk, then an empty chunk flagged as the last, then the end with
// S_OK.
const std::vector<TScriptStep> kWhole{S::BeginTransaction(),
                                      S::Response(200, "HTTP/1.1 200 OK\r\n\r\n"), S::Data("abc"),
                                      S::Data({}, true), S::Stop(S_OK)};

// Starting appears only in the asynchronous rows. A transfer that ends by itself, with S_OK or
// with an error, goes through Draining. An end asked for by a handler goes through Ending, and the
// last row shows both, because its Cancel comes while the rest is being drained.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingPhases,
    testing::Values(
        TBindingCase{"Synchronous", false, kWhole, {}, "Created Running Draining Stopped"},
        TBindingCase{"Asynchronous", true, kWhole, {}, "Created Starting Running Draining Stopped"},
        TBindingCase{"TransferFails",
                     false,
                     {S::BeginTransaction(), S::Stop(INET_E_CANNOT_CONNECT)},
                     {},
                     "Created Running Draining Stopped"},
        TBindingCase{
            "StartRefused", false, kWhole,
            [](TUrlDownload& d) { d.OnBinding = [](TBSCB*&, bool& cancel) { cancel = true; }; },
            "Created Running Ending Stopped"},
        TBindingCase{"FailureAnswer", false, kWhole,
                     [](TUrlDownload& d) {
                         // The failing result ends the binding before any data are taken, so
                         // Draining is missing although the script goes on to a successful end.
                         d.OnResponse = [](TBSCB*, uint32_t, const QString&, const QString&,
                                           QString&) -> HRESULT { return E_FAIL; };
                     },
                     "Created Running Ending Stopped"},
        TBindingCase{"StopWhileTheRestIsRead", false, kWhole,
                     [](TUrlDownload& d) {
                         // The transfer has queued its end when the data arrive.
                         d.OnData = [&d](TBSCB*, uint8_t*&, uint32_t&) { d.Cancel(); };
                     },
                     "Created Running Draining Ending Stopped"}),
    [](const auto& info) { return std::string(info.param.Name); });

// An asynchronous Download only queues the start, and no event loop runs in this test. Destroying
// the component therefore takes the binding from Starting to Stopped without Running. The phase
// recorder stands outside the inner block so that it still sees that last change.
TEST(BindingPhases, AbandonedBeforeItStartsIsRevoked) {
    TScopedProtocol scope("http", std::make_shared<TScriptedProtocol>(kWhole));
    TPhaseRecorder phases("binding");
    {
        TUrlDownload d;
        d.SetOptions({TBindInfoOption::Asynchronous});
        d.Download("http://scripted.test/page");
    } // the component goes before the event loop has begun the binding
    EXPECT_EQ(phases.Phases().toStdString(), "Created Starting Stopped");
}

// Like a binding row, with an address of its own, because one row needs a URL that cannot be
// started at all.
struct TJobCase {
    const char* Name;
    bool Asynchronous;
    std::vector<TScriptStep> Script;
    std::function<void(TUrlDownload&)> Arrange;
    const char* Url;
    const char* Phases;
};

void PrintTo(const TJobCase& c, std::ostream* os) {
    *os << c.Name;
}

class JobPhases : public testing::TestWithParam<TJobCase> {};

TEST_P(JobPhases, FollowTheTable) {
    const TJobCase& c = GetParam();
    TScopedProtocol scope("http", std::make_shared<TScriptedProtocol>(c.Script));
    TPhaseRecorder phases("job");
    // Declared before the component, so the folder is removed only after the component is gone.
    QTemporaryDir folder;
    TUrlDownload d;
    d.SetOptions(c.Asynchronous ? TBindInfoOptions{TBindInfoOption::Asynchronous}
                                : TBindInfoOptions{});
    d.SetDownloadDir(folder.path());
    TEventRecorder r(d, false);
    if (c.Arrange)
        c.Arrange(d);
    const TBSCB* job = d.Download(QString::fromLatin1(c.Url));
    if (c.Asynchronous && !job->Done()) // a start that failed completes nothing
        r.WaitForComplete(5000);
    EXPECT_EQ(phases.Phases().toStdString(), c.Phases);
}

// A refused connection is one of the failures the retry policy counts as transient. The script is
// played again for each attempt.
const std::vector<TScriptStep> kRefused{S::BeginTransaction(), S::Stop(INET_E_CANNOT_CONNECT)};

// A file download that tries again at once after a failure that may pass.
void RetriedAtOnce(TUrlDownload& d) {
    d.SetDownloadMethod(dlFile);
    // One retry bounds the run: the first refusal leads to Waiting, the second to Done.
    d.SetRetries(1);
    d.SetRetryDelay(0);
}

// Binding shows only in asynchronous rows; a synchronous job goes from Starting straight to Done.
// A retry passes through Waiting and back to Starting, even when its delay is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, JobPhases,
    testing::Values(
        TJobCase{
            "Synchronous", false, kWhole, {}, "http://scripted.test/page", "Created Starting Done"},
        TJobCase{"Asynchronous",
                 true,
                 kWhole,
                 {},
                 "http://scripted.test/page",
                 "Created Starting Binding Done"},
        TJobCase{"StartFails", true, kWhole, {}, "http://bad host/", "Created Starting Done"},
        TJobCase{"TriedAgain", true, kRefused, RetriedAtOnce, "http://scripted.test/f.bin",
                 "Created Starting Binding Waiting Starting Binding Done"},
        TJobCase{"CancelledWhileWaiting", true, kRefused,
                 [](TUrlDownload& d) {
                     RetriedAtOnce(d);
                     // Replaces the zero delay just set. 60000 is far more than the 5000 the test
                     // waits, so the job can reach Done in time only if the cancel ends its wait.
                     d.SetRetryDelay(60000);
                     d.OnProgress = [&d](TBSCB* job, uint64_t, uint64_t, uint32_t,
                                         const QString& text, const QString&, const QString&,
                                         const QString&, const QString&, const QString&) {
                         if (text.startsWith("Retrying"))
                             QTimer::singleShot(0, [&d, job] {
                                 // Runs from the event loop, after the progress handler has
                                 // returned, when the job is already waiting. HurryRetry then ends
                                 // the wait at once, and because of the cancel the job goes to
                                 // Done and not back to Starting.
                                 d.Cancel();
                                 job->HurryRetry();
                             });
                     };
                 },
                 "http://scripted.test/f.bin", "Created Starting Binding Waiting Done"}),
    [](const auto& info) { return std::string(info.param.Name); });

// One transfer over real sockets on the local machine, as opposed to the scripted protocol of the
// tables above.
struct TTransferCase {
    const char* Name;
    const char* Path; // on the scripted server; "" for a port where nothing listens
    std::function<void(TUrlDownload&)> Arrange;
    const char* Phases; // all of them, or the first ones when they end in "..."
};

void PrintTo(const TTransferCase& c, std::ostream* os) {
    *os << c.Name;
}

class TransferPhases : public testing::TestWithParam<TTransferCase> {
protected:
    // One server process serves all rows of the suite. It is held by a plain static pointer, made
    // before the first row and deleted after the last.
    static void SetUpTestSuite() { FServer = new TTestServer("http_server.py"); }
    static void TearDownTestSuite() { delete FServer; }
    static TTestServer* FServer;
};

TTestServer* TransferPhases::FServer = nullptr;

TEST_P(TransferPhases, FollowTheTable) {
    // Checked in each test, so that a server that failed to start ends the row here and not in a
    // misleading trace.
    ASSERT_TRUE(FServer->Started());
    TPhaseRecorder phases("transfer");
    TUrlDownload d;
    // Without the Asynchronous option the transfer is over when Download returns, so no wait is
    // needed before the trace is compared.
    d.SetOptions({});
    d.SetDownloadMethod(dlStream);
    TEventRecorder r(d, false);
    if (GetParam().Arrange)
        GetParam().Arrange(d);
    const QString path = QString::fromLatin1(GetParam().Path);
    d.Download(path.isEmpty() ? QStringLiteral("http://127.0.0.1:%1/x").arg(UnusedPort())
                              : FServer->Url(path));
    QString expected = QString::fromLatin1(GetParam().Phases);
    if (expected.endsWith("...")) {
        // Only the dots go; the space before them stays, so the last phase named has to match as a
        // whole word. How often a transfer pauses and resumes depends on timing, hence only the
        // beginning and the end of such a trace are compared.
        expected.chop(3);
        EXPECT_TRUE(phases.Phases().startsWith(expected)) << phases.Phases().toStdString();
        EXPECT_TRUE(phases.Phases().endsWith("Ended Cancelled")) << phases.Phases().toStdString();
    } else {
        EXPECT_EQ(phases.Phases().toStdString(), expected.toStdString());
    }
}

// Each row ends in "Ended Cancelled", the successful ones too. A redirect or an answered request
// for credentials returns to Requesting within the same transfer. Without a user name the refusal
// itself is received as the answer.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferPhases,
    testing::Values(
        TTransferCase{"Whole",
                      "/data/a?size=1000",
                      {},
                      "Created AwaitingSend Requesting Receiving Ended Cancelled"},
        TTransferCase{"Redirected",
                      "/redirect?to=/data/a",
                      {},
                      "Created AwaitingSend Requesting AwaitingRedirect Requesting Receiving "
                      "Ended Cancelled"},
        TTransferCase{"CredentialsAsked", "/auth?user=u&pass=p",
                      [](TUrlDownload& d) {
                          // Name and password have to equal the user and pass values in the path,
                          // which tell the server what to accept.
                          d.SetUserName("u");
                          d.SetPassword("p");
                      },
                      "Created AwaitingSend Requesting AwaitingCredentials Requesting Receiving "
                      "Ended Cancelled"},
        TTransferCase{"RefusalIsTheAnswer",
                      "/auth?user=u&pass=p",
                      {},
                      "Created AwaitingSend Requesting AwaitingCredentials Receiving Ended "
                      "Cancelled"},
        TTransferCase{"NothingListens", "", {}, "Created AwaitingSend Requesting Ended Cancelled"},
        TTransferCase{"SlowReaderPauses", "/data/big?size=8000000",
                      [](TUrlDownload& d) {
                          // A job that reads late lets more than the threshold wait.
                          auto waited = std::make_shared<bool>(false);
                          // The flag is shared because the handler outlives the Arrange call that
                          // made it. It limits the delay to the first chunk that carries data;
                          // events of length 0 do not count.
                          d.OnData = [waited](TBSCB*, uint8_t*&, uint32_t& length) {
                              if (length > 0 && !*waited) {
                                  *waited = true;
                                  // The nested loop holds this handler for 300 ms while events are
                                  // still processed, so data can go on arriving behind it until
                                  // the transfer pauses.
                                  QEventLoop loop;
                                  QTimer::singleShot(300, &loop, &QEventLoop::quit);
                                  loop.exec();
                              }
                          };
                      },
                      "Created AwaitingSend Requesting Receiving Paused Receiving ..."}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
