/*
 * Counts the connections held to each host across all threads and refuses another once the host's
 * cap is reached. TakeFirst and TakePiece record what they granted in the caller's slot, and Give
 * undoes exactly that record. A refused TakeFirst leaves a flag, so the next Give or cap change
 * calls the registered watchers. The counts, caps and watchers share one registry behind one
 * mutex; an atomic beside it lets downloads skip the lock while no cap is set.
 */
#include "hostconnections.h"

#include "parsedurl.h"

#include <QMutex>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

namespace {

struct THost {
    std::map<int, int> Firsts; // thread -> downloads with a first connection there
    int Pieces = 0;
    // Once set it stays set, and it keeps the host's entry in the registry even when nothing is in
    // use.
    bool Multiplexed = false;
    // Connections as the cap counts them: over HTTP/2 one for each thread with downloads.
    int Used() const {
        // With Firsts {1: 3, 2: 1} and Pieces 2 this gives 6, or 4 when multiplexed, since each
        // thread then counts once.
        int used = Pieces;
        for (const auto& [thread, count] : Firsts)
            used += Multiplexed ? (count > 0 ? 1 : 0) : count;
        return used;
    }
};

// Any cap at all, read without the lock by every download's start.
std::atomic<bool> gCapped{false};

struct TRegistry {
    QMutex Lock;
    int Most = 0;
    QHash<QString, int> MostByHost;
    QHash<QString, THost> Hosts;
    bool Waiting = false; // a download was refused one since the last wake
    int NextWatch = 1;
    std::vector<std::pair<int, std::function<void()>>> Watches;

    int MostFor(const QString& host) const {
        // The host's own cap, else its nearest parent domain's, else everyone's.
        for (qsizetype at = 0; at >= 0 && at < host.size();) {
            // For "a.b.com" the keys tried are "a.b.com", "b.com" and "com". A stored 0 also ends
            // the search, which is how one host is exempted from the general cap.
            const auto it = MostByHost.constFind(at == 0 ? host : host.mid(at));
            if (it != MostByHost.constEnd())
                return it.value();
            at = host.indexOf(QLatin1Char('.'), at);
            at = at < 0 ? -1 : at + 1;
        }
        return Most;
    }
    bool Room(const QString& host, const THost& h) const {
        const int most = MostFor(host);
        return most <= 0 || host.isEmpty() || h.Used() < most;
    }
    void Recount() {
        gCapped = Most > 0 || std::any_of(MostByHost.begin(), MostByHost.end(),
                                          [](int most) { return most > 0; });
    }
    // Under the lock: the watchers only post a call, so none of them comes back here.
    void Wake() {
        if (!Waiting)
            return;
        // Cleared before the calls, so one refusal causes one round of wakes; a download refused
        // again sets it anew.
        Waiting = false;
        for (const auto& [id, wake] : Watches)
            wake();
    }
};

TRegistry& Registry() {
    static TRegistry* const registry = new TRegistry; // used by threads until the very end
    return *registry;
}

} // namespace

namespace HostConnections {

void SetMostPerHost(int most) {
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    r.Most = std::max(most, 0);
    r.Recount();
    r.Wake();
}

int MostPerHost() {
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    return r.Most;
}

void SetMostFor(const QHash<QString, int>& mostByHost) {
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    r.MostByHost.clear();
    // Keys are lowered to match what HostOf returns; lookups compare the host as given.
    for (auto it = mostByHost.begin(); it != mostByHost.end(); ++it)
        r.MostByHost.insert(it.key().toLower(), std::max(it.value(), 0));
    r.Recount();
    r.Wake();
}

int MostFor(const QString& host) {
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    return r.MostFor(host);
}

QString HostOf(const QString& url) {
    QString host;
    TParsedUrl::Of(url)->Part(CURLUPART_HOST, 0, &host);
    return host.toLower();
}

bool Capped() {
    return gCapped.load(std::memory_order_relaxed);
}

bool TakeFirst(const QString& host, int thread, THostSlot* slot) {
    // Without a cap this returns true and leaves the slot unheld, so success does not imply
    // Held().
    if (slot->FHeld || !Capped())
        return true;
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    THost& h = r.Hosts[host];
    const auto here = h.Firsts.find(thread);
    // A shared connection adds nothing to the count, so it is granted even at the cap. With a cap
    // of 2 and threads 1 and 2 each counted once, another download on thread 1 passes while thread
    // 3 is refused.
    const bool shares = h.Multiplexed && here != h.Firsts.end() && here->second > 0;
    if (!shares && !r.Room(host, h)) {
        r.Waiting = true;
        // The lookup above may have just created this entry, so an empty one is dropped again.
        if (h.Firsts.empty() && h.Pieces == 0 && !h.Multiplexed)
            r.Hosts.remove(host);
        return false;
    }
    ++h.Firsts[thread];
    slot->FHost = host;
    slot->FThread = thread;
    slot->FPiece = false;
    slot->FHeld = true;
    return true;
}

bool TakePiece(const QString& host, THostSlot* slot) {
    if (slot->FHeld || !Capped())
        return true;
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    THost& h = r.Hosts[host];
    // Unlike TakeFirst, a refusal here does not set Waiting, so it causes no wake by itself.
    if (!r.Room(host, h)) {
        if (h.Firsts.empty() && h.Pieces == 0 && !h.Multiplexed)
            r.Hosts.remove(host);
        return false;
    }
    ++h.Pieces;
    slot->FHost = host;
    slot->FThread = -1;
    slot->FPiece = true;
    slot->FHeld = true;
    return true;
}

void Give(THostSlot* slot) {
    if (!slot->FHeld)
        return;
    // Cleared first, so a second Give, such as the destructor's after an explicit one, does
    // nothing.
    slot->FHeld = false;
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    const auto it = r.Hosts.find(slot->FHost);
    if (it != r.Hosts.end()) {
        THost& h = it.value();
        if (slot->FPiece) {
            --h.Pieces;
        } else if (const auto at = h.Firsts.find(slot->FThread);
                   at != h.Firsts.end() && --at->second <= 0) {
            // Threads at zero are erased because Firsts.empty() is the test for a host without
            // first connections.
            h.Firsts.erase(at);
        }
        if (h.Pieces <= 0 && h.Firsts.empty() && !h.Multiplexed)
            r.Hosts.erase(it);
    }
    r.Wake();
}

void Multiplexed(const QString& host) {
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    r.Hosts[host].Multiplexed = true;
}

int InUse(const QString& host) {
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    const auto it = r.Hosts.constFind(host);
    return it == r.Hosts.constEnd() ? 0 : it->Used();
}

int AddOnRoom(std::function<void()> wake) {
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    const int id = r.NextWatch++;
    r.Watches.emplace_back(id, std::move(wake));
    return id;
}

void RemoveOnRoom(int watch) {
    TRegistry& r = Registry();
    QMutexLocker locker(&r.Lock);
    // Wake runs under this same lock, so a round in progress finishes before the removal. Calling
    // this from inside a watcher would deadlock.
    std::erase_if(r.Watches, [watch](const auto& w) { return w.first == watch; });
}

} // namespace HostConnections
