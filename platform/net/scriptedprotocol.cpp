/*
 * Plays a prepared list of steps to a sink in place of a network transfer. The protocol keeps the
 * steps, and a transfer it creates walks through them, handing over bytes and events until a step
 * needs the binding. The binding's answer goes into the log and resumes the walk at the next step.
 * The log has shared owners and can outlive the protocol; the script is only borrowed, so the
 * protocol must outlive its transfers.
 */
#include "scriptedprotocol.h"

#include "requestsecrets.h"

#include <QObject>
#include <QTimer>

namespace {

TScriptStep Make(TProtocolEvent::TKind kind) {
    TScriptStep s;
    s.Event.Kind = kind;
    return s;
}

class TScriptedTransfer final : public TProtocolTransfer {
public:
    TScriptedTransfer(const std::vector<TScriptStep>& script, std::shared_ptr<TScriptLog> log,
                      TProtocolSink* sink)
        : FScript(script), FLog(std::move(log)), FSink(sink) {}

    void Start() override { Run(); }
    void Send(const TProtocolRequest& request) override {
        FLog->SentHeaders << request.AdditionalHeaders;
        Run();
    }
    void Redirect(const TProtocolRequest& request) override {
        FLog->Requests.push_back(request);
        Run();
    }
    void Credentials(const TProtocolRequest& request) override {
        FLog->Credentials << (request.UserName + QLatin1Char(':') + request.Password);
        Run();
    }
    void SecurityAnswer(const TProtocolRequest& request) override {
        // The script goes on alike after yes and no, so a test of a refusal scripts the failure
        // itself as a Stop step.
        FLog->SecurityAnswers.push_back(CertificateProblemAccepted(request));
        Run();
    }
    void DataDelivered() override {
        // A delivery reported while the script waits for something else, such as credentials, must
        // not play the next step. The flag is cleared first because Run may set it again.
        if (FWaitingForData) {
            FWaitingForData = false;
            Run();
        }
    }
    void Cancel() override {
        if (!FCancelled)
            FLog->Cancels++;
        FCancelled = true;
        FContext.reset(); // drops a pending pause
    }

private:
    // Plays steps until one waits for an answer or a pause, or the script ends.
    void Run() {
        while (!FCancelled && FNext < FScript.size()) {
            const TScriptStep& step = FScript[FNext];
            // FNext still names this step when the timer fires, so FPaused marks its pause as
            // done: with DelayMs 50 the first visit starts the timer and returns, the second plays
            // the step instead of pausing again.
            if (step.DelayMs > 0 && !FPaused) {
                FPaused = true;
                FSink->Flush();
                QTimer::singleShot(step.DelayMs, FContext.get(), [this] { Run(); });
                return;
            }
            FPaused = false;
            ++FNext;
            if (!step.Bytes.isEmpty())
                FSink->AppendData(step.Bytes.constData(), static_cast<size_t>(step.Bytes.size()));
            FSink->QueueEvent(step.Event);
            const auto k = step.Event.Kind;
            if (k == TProtocolEvent::Data && !step.Event.Last) {
                // The next step follows once the job has read this one, as on a network.
                FWaitingForData = true;
                break;
            }
            // Progress, Response and the last Data need no answer, so the loop goes on and one
            // Flush can cover several steps.
            if (k == TProtocolEvent::BeginTransaction || k == TProtocolEvent::Redirect ||
                k == TProtocolEvent::Authenticate || k == TProtocolEvent::SecurityProblem ||
                k == TProtocolEvent::Stop)
                break;
        }
        FSink->Flush();
    }

    const std::vector<TScriptStep>& FScript;
    std::shared_ptr<TScriptLog> FLog;
    TProtocolSink* FSink;
    // Context of the pause timer: once it is destroyed, by Cancel or with the transfer, a pending
    // timer can no longer call Run.
    std::unique_ptr<QObject> FContext = std::make_unique<QObject>();
    size_t FNext = 0;
    bool FPaused = false;
    bool FWaitingForData = false;
    bool FCancelled = false;
};

} // namespace

TScriptStep TScriptStep::Progress(ULONG status, uint64_t progress, uint64_t max,
                                  const QString& text) {
    TScriptStep s = Make(TProtocolEvent::Progress);
    s.Event.StatusCode = status;
    s.Event.ulProgress = progress;
    s.Event.ulProgressMax = max;
    s.Event.Text = text;
    return s;
}

TScriptStep TScriptStep::BeginTransaction(const QString& url) {
    TScriptStep s = Make(TProtocolEvent::BeginTransaction);
    s.Event.Text = url;
    return s;
}

TScriptStep TScriptStep::Redirect(const QString& url) {
    TScriptStep s = Make(TProtocolEvent::Redirect);
    s.Event.Text = url;
    return s;
}

TScriptStep TScriptStep::Authenticate() {
    return Make(TProtocolEvent::Authenticate);
}

TScriptStep TScriptStep::SecurityProblem(ULONG problem) {
    TScriptStep s = Make(TProtocolEvent::SecurityProblem);
    s.Event.StatusCode = problem;
    return s;
}

TScriptStep TScriptStep::Response(ULONG code, const QString& rawHeaders) {
    TScriptStep s = Make(TProtocolEvent::Response);
    s.Event.StatusCode = code;
    s.Event.Text = rawHeaders;
    return s;
}

TScriptStep TScriptStep::Data(const QByteArray& bytes, bool last) {
    TScriptStep s = Make(TProtocolEvent::Data);
    s.Bytes = bytes;
    s.Event.Last = last;
    return s;
}

// Adds no closing Data event: a script that ends its data does so with Data(bytes, true) before
// this step.
TScriptStep TScriptStep::Stop(HRESULT result) {
    TScriptStep s = Make(TProtocolEvent::Stop);
    s.Event.Result = result;
    return s;
}

TScriptedProtocol::TScriptedProtocol(std::vector<TScriptStep> script)
    : FScript(std::move(script)), FLog(std::make_shared<TScriptLog>()) {}

std::unique_ptr<TProtocolTransfer>
TScriptedProtocol::CreateTransfer(const TProtocolRequest& request, TProtocolSink* sink) {
    FLog->Requests.push_back(request);
    // Each new transfer starts at the first step again, while its answers join those of earlier
    // ones in the same log.
    return std::make_unique<TScriptedTransfer>(FScript, FLog, sink);
}
