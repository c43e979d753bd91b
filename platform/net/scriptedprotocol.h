// A protocol that replays a fixed script of events, for tests: exact status codes, sizes,
// headers, pauses and failures without a network.
#pragma once

#include "protocol.h"

#include <QStringList>
#include <vector>

struct TScriptStep {
    TProtocolEvent Event;
    QByteArray Bytes; // Data: appended to the stream before the event
    int DelayMs = 0;  // a pause before this step (a stalled transfer)

    static TScriptStep Progress(ULONG status, uint64_t progress = 0, uint64_t max = 0,
                                const QString& text = {});
    // The transfer waits for the binding's answer after each of these four.
    static TScriptStep BeginTransaction(const QString& url = {});
    static TScriptStep Redirect(const QString& url);
    static TScriptStep Authenticate();
    static TScriptStep SecurityProblem(ULONG problem);
    static TScriptStep Response(ULONG code, const QString& rawHeaders);
    static TScriptStep Data(const QByteArray& bytes, bool last = false);
    static TScriptStep Stop(HRESULT result);
    TScriptStep After(int ms) const {
        TScriptStep s = *this;
        s.DelayMs = ms;
        return s;
    }
};

// What the bindings answered the scripted transfers, for a test to look at.
struct TScriptLog {
    std::vector<TProtocolRequest> Requests; // at creation and at each redirect
    QStringList SentHeaders;                // each answer to BeginTransaction
    QStringList Credentials;                // "user:password" per answer to Authenticate
    std::vector<bool> SecurityAnswers;
    int Cancels = 0;
};

class TScriptedProtocol final : public TProtocolHandler {
public:
    explicit TScriptedProtocol(std::vector<TScriptStep> script);
    std::unique_ptr<TProtocolTransfer> CreateTransfer(const TProtocolRequest& request,
                                                      TProtocolSink* sink) override;
    std::shared_ptr<TScriptLog> Log() const { return FLog; }

private:
    std::vector<TScriptStep> FScript;
    std::shared_ptr<TScriptLog> FLog;
};

// Puts a handler in place of a scheme's handler for the lifetime of the object.
class TScopedProtocol {
public:
    TScopedProtocol(const QString& scheme, std::shared_ptr<TProtocolHandler> handler)
        : FScheme(scheme), FPrevious(RegisterProtocol(scheme, std::move(handler))) {}
    ~TScopedProtocol() { RegisterProtocol(FScheme, FPrevious); }
    TScopedProtocol(const TScopedProtocol&) = delete;
    TScopedProtocol& operator=(const TScopedProtocol&) = delete;

private:
    QString FScheme;
    std::shared_ptr<TProtocolHandler> FPrevious;
};
