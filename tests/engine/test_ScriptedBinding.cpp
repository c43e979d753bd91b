// The job against a scripted protocol: exact callback sequences without a network.
#include "EventRecorder.h"
#include "FakeTimers.h"
#include "classes.h"
#include "scriptedprotocol.h"

#include "CaseNames.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace {

using testcase::PrintTo;

using S = TScriptStep;

const QString kUrl = QStringLiteral("http://scripted.test/page");

// Plays a whole answer of six bytes in two chunks. The delay comes before the second chunk, so a
// test that sets a long one finds the job in the middle of its data, with "abc" delivered and
// "def" outstanding.
std::vector<TScriptStep> SuccessfulScript(int delayBetweenData = 0) {
    return {
        S::Progress(BINDSTATUS_FINDINGRESOURCE, 0, 0, "scripted.test"),
        S::Progress(BINDSTATUS_CONNECTING, 0, 0, "scripted.test"),
        S::BeginTransaction(kUrl),
        S::Progress(BINDSTATUS_SENDINGREQUEST, 0, 0, kUrl),
        S::Response(200, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n"),
        S::Progress(BINDSTATUS_MIMETYPEAVAILABLE, 0, 0, "text/plain"),
        S::Progress(BINDSTATUS_BEGINDOWNLOADDATA, 0, 6, kUrl),
        S::Data("abc"),
        S::Progress(BINDSTATUS_DOWNLOADINGDATA, 3, 6, kUrl),
        S::Data("def").After(delayBetweenData),
        S::Progress(BINDSTATUS_DOWNLOADINGDATA, 6, 6, kUrl),
        S::Progress(BINDSTATUS_ENDDOWNLOADDATA, 6, 6, kUrl),
        S::Data({}, true),
        S::Stop(S_OK),
    };
}

// The lines Download itself reports before it returns, ahead of any callback of the binding.
const QStringList kStarting{"busy:1", "status:OK", "respond:OK", "progress:0:Starting..."};

// A progress step gives two lines, the status text first: Progress(2, "Connecting...") stands for
// "status:Connecting..." and "progress:2:Connecting...".
QStringList Progress(int code, const QString& text) {
    return {"status:" + text, QStringLiteral("progress:%1:%2").arg(code).arg(text)};
}

// The lines SuccessfulScript has to produce. Each chunk gives a data event with its length and
// then one of length 0. The end of the data is written out by hand because its status text differs
// from its progress text, and the last block is the job's own report before it completes.
QStringList SuccessfulLines() {
    QStringList l = kStarting;
    l << Progress(1, "Finding resource...") << Progress(2, "Connecting...")
      << Progress(11, "Sending request...") << Progress(13, "MIME type available...")
      << Progress(4, "Beginning to download data...") << "data:3"
      << "data:0" << Progress(5, "Downloading data...") << "data:3"
      << "data:0" << Progress(5, "Downloading data...") << "status:Ending data download..."
      << "progress:6:Done."
      << "busy:0"
      << "status:OK"
      << "respond:OK"
      << "progress:0:Finished"
      << "complete:0x00000000";
    return l;
}

// The fixture's members outlive the locals of a test body, so the component is destroyed while the
// scripted protocol is still registered.
class ScriptedBinding : public testing::Test {
protected:
    // Has to be called before Download, since it is what puts the script behind "http". The
    // protocol is also kept in FProtocol, so that a test can read its log of requests and cancels
    // afterwards.
    void Use(std::vector<TScriptStep> script) {
        FProtocol = std::make_shared<TScriptedProtocol>(std::move(script));
        FScope = std::make_unique<TScopedProtocol>("http", FProtocol);
    }
    // Replaces the OnData handler, so it is called after the recorder has been attached. The
    // handler keeps a reference to the recorder.
    void RecordData(TUrlDownload& d, TEventRecorder& r) {
        d.OnData = [&r](TBSCB*, uint8_t*& buffer, uint32_t& length) {
            r.Lines << QStringLiteral("data:%1").arg(length);
            // Reads one byte past the chunk, which the component has to provide. For an event of
            // length 0 that is buffer[0], so the buffer may not be null then either.
            EXPECT_EQ(buffer[length], 0) << "a zero byte follows every chunk";
        };
    }
    std::shared_ptr<TScriptedProtocol> FProtocol;
    std::unique_ptr<TScopedProtocol> FScope;
};

TEST_F(ScriptedBinding, AsynchronousSuccessReportsEveryStepInOrder) {
    Use(SuccessfulScript());
    TUrlDownload d;
    TEventRecorder r(d);
    RecordData(d, r);
    QByteArray received;
    // The capture copies the recorder's handler before the assignment replaces it. Calling it at
    // the end matters, because WaitForComplete relies on the recorder seeing the completion.
    d.OnComplete = [&, inner = d.OnComplete](TBSCB* job, TStream* stream, HRESULT result) {
        auto* memory = dynamic_cast<TMemoryStream*>(stream);
        ASSERT_NE(memory, nullptr);
        // The bytes are copied inside the handler, so the check further down does not depend on
        // how long the stream lives.
        received = QByteArray(reinterpret_cast<const char*>(memory->Memory()), memory->Size());
        EXPECT_EQ(job->ResponseCode(), 200u);
        inner(job, stream, result);
    };

    d.Download(kUrl);
    EXPECT_EQ(Joined(r.Lines), Joined(kStarting))
        << "an asynchronous Download returns before any callback";
    // The job is listed as running from Download until its completion, after which the list is
    // empty again.
    EXPECT_EQ(d.Jobs().size(), 1u);
    ASSERT_TRUE(r.WaitForComplete());

    EXPECT_EQ(Joined(r.Lines), Joined(SuccessfulLines()));
    EXPECT_EQ(received, "abcdef");
    EXPECT_TRUE(d.Jobs().empty());
    ASSERT_EQ(FProtocol->Log()->Requests.size(), 1u);
    EXPECT_EQ(FProtocol->Log()->Requests[0].URL, kUrl);
}

TEST_F(ScriptedBinding, SynchronousBindingRunsInsideDownload) {
    Use(SuccessfulScript(50));
    TUrlDownload d;
    // This set lacks Asynchronous, which makes the binding synchronous. The script's pause of 50
    // then passes inside Download, and the lines are complete without a wait, the same ones as in
    // the asynchronous case.
    d.SetOptions({TBindInfoOption::GetNewestVersion});
    TEventRecorder r(d);
    RecordData(d, r);
    d.Download(kUrl);
    EXPECT_EQ(Joined(r.Lines), Joined(SuccessfulLines()));
    EXPECT_TRUE(d.Jobs().empty()) << "a synchronous job never enters the running list";
}

TEST_F(ScriptedBinding, CancelBeforeFirstCallbackFailsOnStartBinding) {
    Use(SuccessfulScript());
    TUrlDownload d;
    TEventRecorder r(d);
    d.Download(kUrl);
    // No event has been processed since Download, so the cancel comes before the binding's first
    // callback.
    d.Cancel();
    ASSERT_TRUE(r.WaitForComplete());
    // Two reports follow the starting lines: the binding's abort and then the job's own end, each
    // with its busy, error and progress lines. -2147467260 is E_ABORT, 0x80004004, read as a
    // signed number.
    QStringList expected = kStarting;
    expected << "busy:0"
             << "error:Cancelled ..."
             << "respond:"
             << "status:Download Error."
             << "progress:-2147467260:Aborted."
             << "busy:0"
             << "error:Cancelled ..."
             << "respond:"
             << "status:Download Error."
             << "progress:-2147467260:Cancelled ..."
             << "complete:0x80004004";
    EXPECT_EQ(Joined(r.Lines), Joined(expected));
    EXPECT_TRUE(FProtocol->Log()->Requests.empty()) << "no transfer was started";
}

TEST_F(ScriptedBinding, CancelDuringTransferAbortsAtNextCallback) {
    Use(SuccessfulScript(30000)); // would stall for 30 s without the abort
    TUrlDownload d;
    TEventRecorder r(d, false);
    d.OnData = [&](TBSCB*, uint8_t*&, uint32_t&) { d.Cancel(); };
    // The recorder was attached with false, so this handler notes the progress lines itself. The
    // cast to a signed number gives the code the form that is searched for below.
    d.OnProgress = [&](TBSCB*, uint64_t, uint64_t, uint32_t code, const QString&, const QString&,
                       const QString&, const QString&, const QString&, const QString& status) {
        r.Lines << QStringLiteral("progress:%1:%2").arg(static_cast<int32_t>(code)).arg(status);
    };
    d.Download(kUrl);
    // The limit of 5000 is well below the stall of 30000, so a cancel that only took effect after
    // the stall would fail here.
    ASSERT_TRUE(r.WaitForComplete(5000));
    EXPECT_EQ(r.LastResult, E_ABORT);
    EXPECT_EQ(r.With("progress:-2147467260:Aborted.").size(), 1);
    // The transfer had started, so the abort has to reach the protocol, and exactly once.
    EXPECT_EQ(FProtocol->Log()->Cancels, 1);
}

TEST_F(ScriptedBinding, OnBindingHandlerThatCancelsEndsTheBinding) {
    Use(SuccessfulScript());
    TUrlDownload d;
    TEventRecorder r(d);
    int bindings = 0;
    // Setting cancel has the same outcome as a Cancel before the first callback: E_ABORT, and no
    // request in the protocol's log.
    d.OnBinding = [&](TBSCB*& sender, bool& cancel) {
        ++bindings;
        sender = nullptr; // has no effect
        cancel = true;
    };
    d.Download(kUrl);
    ASSERT_TRUE(r.WaitForComplete());
    EXPECT_EQ(bindings, 1);
    EXPECT_EQ(r.LastResult, E_ABORT);
    EXPECT_EQ(r.With("progress:").last(), "progress:-2147467260:Cancelled ...");
    EXPECT_TRUE(FProtocol->Log()->Requests.empty());
}

TEST_F(ScriptedBinding, SyntaxErrorGivesOneReportAndNoCompletion) {
    Use(SuccessfulScript());
    TUrlDownload d;
    TEventRecorder r(d);
    d.Download("");
    EXPECT_EQ(d.URL(), "http://");
    // Waits a short while to show that no completion comes later from the event loop.
    EXPECT_FALSE(r.WaitForComplete(200));
    QStringList expected = kStarting;
    expected << "busy:0"
             << "error:A moniker could not be created because of invalid URL syntax."
             << "respond:"
             << "status:Download Error."
             << "progress:-2147221020:Error in syntax.";
    EXPECT_EQ(Joined(r.Lines), Joined(expected));
    EXPECT_TRUE(d.Jobs().empty());
}

TEST_F(ScriptedBinding, UnknownSchemeFailsBindToStorage) {
    TUrlDownload d;
    TEventRecorder r(d);
    // The scheme is known while the address is completed and gone when the binding starts.
    auto scheme = std::make_unique<TScopedProtocol>(
        "gone", std::make_shared<TScriptedProtocol>(std::vector<TScriptStep>{}));
    // Copied before it is replaced, so the recorder goes on noting the busy lines.
    const TNotifyEvent recorded = d.OnBusyStateChange;
    d.OnBusyStateChange = [&](TComponent* sender) {
        // The busy event is the first one Download fires, after the address has been completed and
        // before the binding starts. Later busy events find the pointer already empty, and
        // resetting it again does nothing.
        scheme.reset();
        recorded(sender);
    };
    d.Download("gone://someone.example.org/");
    EXPECT_FALSE(r.WaitForComplete(200));
    // -2146697203 is 0x800C000D, INET_E_UNKNOWN_PROTOCOL, as a signed number.
    EXPECT_EQ(r.With("progress:").last(), "progress:-2146697203:Error in Bind To Storage.");
    EXPECT_TRUE(r.Lines.contains("error:The protocol is not known and no pluggable protocols "
                                 "have been entered that match."));
}

// Stall is real time played by the script, while the time-out runs on fake timers and passes only
// when the test says so.
struct TTimeoutCase {
    const char* Name;
    int TimeOut;
    int Stall;   // the pause in the middle of the data
    bool Elapse; // a period of the time-out passes during it
    HRESULT Result;
};

// WithParamInterface only adds the parameter. TestWithParam would bring in a second testing::Test
// base next to the one from ScriptedBinding.
class ScriptedTimeout : public ScriptedBinding, public testing::WithParamInterface<TTimeoutCase> {};

TEST_P(ScriptedTimeout, StallDecidesResult) {
    Use(SuccessfulScript(GetParam().Stall));
    TUrlDownload d;
    TFakeTimers timers;
    // Set before Download, so that the job's inactivity timer comes from the fake ones.
    d.SetInactivityTimerMaker(timers.Maker());
    d.SetTimeOut(GetParam().TimeOut);
    TEventRecorder r(d);
    bool stalled = false;
    // Only a chunk with data counts, as events of length 0 are fired too. Once set, the flag stays
    // set.
    d.OnData = [&](TBSCB*, uint8_t*&, uint32_t& length) { stalled = stalled || length > 0; };
    d.Download(kUrl);
    QElapsedTimer waited;
    waited.start();
    // Runs the event loop in short slices until "abc" has come and the script is in its pause. The
    // limit of 10 s keeps a job that delivers nothing from hanging the test.
    while (!stalled && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(stalled) << "the first data came";
    // Lets the time-out's period pass at once, in the middle of the stall.
    if (GetParam().Elapse)
        timers.Elapse();
    ASSERT_TRUE(r.WaitForComplete(10000)) << "a stall must end within the wait";
    EXPECT_EQ(Hex(r.LastResult), Hex(GetParam().Result));
    if (FAILED(GetParam().Result)) {
        EXPECT_EQ(r.With("progress:").last().toStdString(),
                  "progress:-2146697205:The Internet connection has timed out.");
    }
}

// The first stall of 60000 is longer than the wait of 10000, so only the time-out can end that
// job. In the second row the timers elapse as well, but a time-out of 0 must have no effect. In
// the third the period does not pass and the transfer completes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedTimeout,
    testing::Values(TTimeoutCase{"StallLongerThanTimeOutAborts", 150, 60000, true,
                                 INET_E_CONNECTION_TIMEOUT},
                    TTimeoutCase{"ZeroTimeOutNeverTimesOut", 0, 300, true, S_OK},
                    TTimeoutCase{"PauseShorterThanTimeOutCompletes", 5000, 20, false, S_OK}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ScriptedBinding, RedirectAsksBindInfoAgainWithGet) {
    Use({S::Progress(BINDSTATUS_FINDINGRESOURCE), S::BeginTransaction(kUrl),
         S::Redirect("http://scripted.test/other"), S::Response(200, "HTTP/1.1 200 OK\r\n\r\n"),
         S::Data("x", true), S::Stop(S_OK)});
    TUrlDownload d;
    // POST is set so that the change of verb is visible: the first request carries it, while the
    // one after the redirect has to be a GET.
    d.SetMethod(TBindVerbOption::Post);
    TEventRecorder r(d);
    d.Download(kUrl);
    ASSERT_TRUE(r.WaitForComplete());
    EXPECT_EQ(r.With("status:Server").size(), 2) << "a redirect fires OnStatusText twice";
    // The log gains an entry for the redirected request, so one download leaves two.
    const auto& requests = FProtocol->Log()->Requests;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].BindVerb, BINDVERB_POST);
    EXPECT_EQ(requests[1].URL, "http://scripted.test/other");
    EXPECT_EQ(requests[1].BindVerb, BINDVERB_GET);
    EXPECT_EQ(r.LastResult, S_OK);
}

TEST_F(ScriptedBinding, DestroyingComponentAbortsRunningJobsWithoutEvents) {
    // The long stall keeps both jobs in the middle of their data when the component is destroyed.
    Use(SuccessfulScript(60000));
    auto d = std::make_unique<TUrlDownload>();
    TEventRecorder r(*d);
    d->Download(kUrl);
    d->Download(kUrl);
    // Let both reach their stall.
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(d->Jobs().size(), 2u);
    const int before = r.Lines.size();
    // The component is destroyed by hand while the recorder is still alive, so a late event would
    // show as an additional line. Each of the two running transfers has to be cancelled.
    d.reset();
    EXPECT_EQ(r.Lines.size(), before) << "no event fires during destruction";
    EXPECT_EQ(FProtocol->Log()->Cancels, 2);
    // Nothing may call a freed job afterwards (the sanitizer build would notice).
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST_F(ScriptedBinding, DestroyingComponentBeforeBindingBeginsCallsNothing) {
    Use(SuccessfulScript());
    auto d = std::make_unique<TUrlDownload>();
    TEventRecorder r(*d);
    // The four starting lines have been reported by now, and they must remain the only ones.
    d->Download(kUrl); // OnStartBinding is still to come from the event loop
    d.reset();
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    // Gives the queued start a chance to run, which would show as more lines or as a request in
    // the log.
    loop.exec();
    EXPECT_EQ(Joined(r.Lines), Joined(kStarting));
    EXPECT_TRUE(FProtocol->Log()->Requests.empty());
}

TEST_F(ScriptedBinding, TwoDownloadsAreIndependentJobsSharingBusy) {
    Use(SuccessfulScript());
    TUrlDownload d;
    TEventRecorder r(d, false);
    // The job's address can serve as the key because both jobs exist before either has completed,
    // so the second cannot reuse the address of the first.
    std::map<TBSCB*, QByteArray> data; // what each job's data events carried
    d.OnData = [&](TBSCB* job, uint8_t*& buffer, uint32_t& length) {
        data[job].append(reinterpret_cast<const char*>(buffer), length);
    };
    TBSCB* first = d.Download(kUrl);
    TBSCB* second = d.Download(kUrl);
    EXPECT_NE(first, second);
    EXPECT_TRUE(d.Busy());
    // Waits once for each job; which of them completes first does not matter.
    ASSERT_TRUE(r.WaitForComplete());
    ASSERT_TRUE(r.WaitForComplete());
    EXPECT_EQ(r.Completions, 2);
    EXPECT_FALSE(d.Busy());
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[first], "abcdef") << "each job got its own transfer's data, whole";
    EXPECT_EQ(data[second], "abcdef");
}

TEST_F(ScriptedBinding, JobAnswersItsFourInterfacesAndSharesOneCount) {
    TUrlDownload d;
    TBSCB* job = d.Download("http://bad host/"); // idle after its syntax error
    struct TAsk {
        IID Iid;
        HRESULT Result;
    };
    for (const TAsk& ask :
         {TAsk{IID_IUnknown, S_OK}, TAsk{IID_IBindStatusCallback, S_OK},
          TAsk{IID_IHttpNegotiate, S_OK}, TAsk{IID_IAuthenticate, S_OK},
          TAsk{IID_IHttpSecurity, S_OK}, TAsk{IID_IWindowForBindingUI, E_NOINTERFACE},
          TAsk{IID_IStream, E_NOINTERFACE}}) {
        // Stays null when the interface is refused, so only a successful query is followed by a
        // Release of the reference it took. That Release goes through IBindStatusCallback because
        // the job reaches IUnknown by several bases and a direct cast would be ambiguous.
        void* p = nullptr;
        EXPECT_EQ(job->QueryInterface(ask.Iid, &p), ask.Result);
        if (p)
            static_cast<IUnknown*>(static_cast<IBindStatusCallback*>(job))->Release();
    }
    // AddRef and Release answer the new count. From a count of 1 the two calls give 2 and 3 and
    // the two releases 2 and 1, so the last equals count - 1 and the job is left as it was found.
    const ULONG count = job->AddRef();
    EXPECT_EQ(static_cast<IHttpNegotiate*>(job)->AddRef(), count + 1) << "one count for all";
    job->Release();
    EXPECT_EQ(job->Release(), count - 1);
}

TEST_F(ScriptedBinding, CancelThenDownloadDoesNotCancelNewJob) {
    Use(SuccessfulScript());
    TUrlDownload d;
    TEventRecorder r(d, false);
    // With no job running, the cancel must not be remembered: the download that follows ends with
    // S_OK.
    d.Cancel();
    d.Download(kUrl);
    ASSERT_TRUE(r.WaitForComplete());
    EXPECT_EQ(r.LastResult, S_OK);
}

} // namespace
