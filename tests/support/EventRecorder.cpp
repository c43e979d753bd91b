/*
 * Turns a component's callbacks into text lines and lets a test wait for its completions one by
 * one. The constructor's lambdas hold this, so the recorder must not move and must outlive the
 * component's last event. Completions rises in OnComplete, and WaitForComplete compares it with
 * FWaitedFor.
 */
#include "EventRecorder.h"

#include "classes.h"

#include <QEventLoop>
#include <QTimer>

std::string Hex(HRESULT hr) {
    // Padding to eight digits prints S_OK as 0x00000000.
    return QStringLiteral("0x%1")
        .arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0'))
        .toStdString();
}

std::string Joined(const QStringList& lines) {
    return lines.join(QLatin1Char('\n')).toStdString();
}

TEventRecorder::TEventRecorder(TUrlDownload& d, bool withProgress) {
    d.OnBusyStateChange = [this, &d](TComponent*) {
        Lines << QStringLiteral("busy:%1").arg(d.Busy() ? 1 : 0);
    };
    d.OnStatusText = [this](TBSCB*, const QString& t) { Lines << "status:" + t; };
    d.OnRespondText = [this](TBSCB*, const QString& t) { Lines << "respond:" + t; };
    d.OnErrorText = [this](TBSCB*, const QString& t) { Lines << "error:" + t; };
    if (withProgress)
        d.OnProgress = [this](TBSCB*, uint64_t, uint64_t, uint32_t code, const QString&,
                              const QString&, const QString&, const QString&, const QString&,
                              const QString& status) {
            Lines << QStringLiteral("progress:%1:%2").arg(static_cast<int32_t>(code)).arg(status);
        };
    d.OnComplete = [this](TBSCB*, TStream* stream, HRESULT result) {
        Lines << QString::fromStdString("complete:" + Hex(result));
        ++Completions;
        LastResult = result;
        LastStreamWasNull = stream == nullptr;
        // The bytes are copied during the event; a null or other kind of stream leaves them empty.
        auto* memory = dynamic_cast<TMemoryStream*>(stream);
        LastStreamBytes = memory ? QByteArray(reinterpret_cast<const char*>(memory->Memory()),
                                              qsizetype(memory->Size()))
                                 : QByteArray();
    };
}

QStringList TEventRecorder::With(const QString& prefix) const {
    QStringList r;
    for (const QString& l : Lines)
        if (l.startsWith(prefix))
            r << l;
    return r;
}

bool TEventRecorder::WaitForComplete(int timeoutMs) {
    // A completion that came before the call counts: with Completions 1 and FWaitedFor 0 it
    // returns true without running the loop.
    const int target = FWaitedFor + 1;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(timeoutMs);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (Completions >= target)
            loop.quit();
    });
    poll.start(1);
    if (Completions < target)
        loop.exec();
    // The count moves on after a time-out too, so the next call waits for completion 2 even if the
    // first never came.
    FWaitedFor = target;
    return Completions >= target;
}
