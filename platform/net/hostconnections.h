// Connections to each host, every download of the process on every thread together: a
// download's first connection, and each piece connection beside it. A server that blocks more
// than a few connections from one client is never asked for more than its cap allows.
#pragma once

#include <QHash>
#include <QString>

#include <functional>

class THostSlot;

namespace HostConnections {

// The most connections to one host (0: no cap), and hosts with caps of their own (a name
// covers its subdomains; 0 there: no cap for that host).
void SetMostPerHost(int most);
int MostPerHost();
void SetMostFor(const QHash<QString, int>& mostByHost);
// The cap that holds for the host.
int MostFor(const QString& host);
// Whether any host has a cap. Without one nothing is counted: a download holds no slot (and
// one that began before a cap was set is not counted until its end).
bool Capped();
// The host of an address as the cap counts it: its name in lower case; empty for none.
QString HostOf(const QString& url);
// A download's first connection to the host, on that thread; false when the host has none
// free. Over HTTP/2 the downloads of one thread to one host share one connection, which
// counts once.
bool TakeFirst(const QString& host, int thread, THostSlot* slot);
// A piece connection of a download running already; false when the host has none free.
bool TakePiece(const QString& host, THostSlot* slot);
void Give(THostSlot* slot);
// Answers from the host come over HTTP/2 (or later): its downloads share connections.
void Multiplexed(const QString& host);
// Connections to the host in use now, as the cap counts them.
int InUse(const QString& host);
// `wake` is called whenever a connection was given back (or a cap widened) while a download
// waited for one, on the thread that gave it, never after RemoveOnRoom has returned.
int AddOnRoom(std::function<void()> wake);
void RemoveOnRoom(int watch);

} // namespace HostConnections

// A connection a download holds to a host: given back when it goes, or before by Give.
class THostSlot {
public:
    THostSlot() = default;
    ~THostSlot() { HostConnections::Give(this); }
    THostSlot(THostSlot&& other) noexcept { *this = std::move(other); }
    THostSlot& operator=(THostSlot&& other) noexcept {
        if (this != &other) {
            HostConnections::Give(this);
            FHost = std::move(other.FHost);
            FThread = other.FThread;
            FPiece = other.FPiece;
            FHeld = other.FHeld;
            other.FHeld = false;
        }
        return *this;
    }
    THostSlot(const THostSlot&) = delete;
    THostSlot& operator=(const THostSlot&) = delete;
    bool Held() const { return FHeld; }

private:
    friend bool HostConnections::TakeFirst(const QString&, int, THostSlot*);
    friend bool HostConnections::TakePiece(const QString&, THostSlot*);
    friend void HostConnections::Give(THostSlot*);
    QString FHost;
    int FThread = -1;    // the thread the download runs on, for connections shared over HTTP/2
    bool FPiece = false; // a piece connection beside the download's first
    bool FHeld = false;
};
