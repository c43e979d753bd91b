// Records the events of a download component as short lines, for tests to compare.
#pragma once

#include "BSCB.h"
#include "UrlDownload.h"

#include <QStringList>

#include <string>

struct TEventRecorder {
    QStringList Lines;
    int Completions = 0;
    HRESULT LastResult = S_OK;
    bool LastStreamWasNull = true;
    QByteArray LastStreamBytes; // what the last memory stream held

    // Hooks every event slot of the component; progress lines are "progress:<code>:<Status>".
    explicit TEventRecorder(TUrlDownload& d, bool withProgress = true);
    // Lines that start with the prefix, in order.
    QStringList With(const QString& prefix) const;
    // Runs the event loop until the next OnComplete or the time runs out.
    bool WaitForComplete(int timeoutMs = 10000);

private:
    int FWaitedFor = 0;
};

// The code as eight hex digits, for readable comparisons.
std::string Hex(HRESULT hr);
// The lines one per line, for readable comparisons.
std::string Joined(const QStringList& lines);
