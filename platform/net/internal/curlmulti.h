// The libcurl multi handle of a thread, on the Qt event loop.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <curl/curl.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

class TCurlTransfer;

// Starts libcurl once for the process; it stands in for COM's start and stop.
void InitCurlOnce();

// One libcurl multi handle per thread on the Qt event loop. No job code runs inside it: it
// only drives libcurl, and transfers queue events that their bindings deliver later.
class TCurlMulti {
public:
    static TCurlMulti& ForThisThread() {
        InitCurlOnce();
        static thread_local TCurlMulti multi;
        return multi;
    }

    void Add(CURL* easy) { curl_multi_add_handle(FMulti, easy); }
    void Remove(CURL* easy) { curl_multi_remove_handle(FMulti, easy); }
    // A transfer being destroyed must not be flushed afterwards.
    void Forget(TCurlTransfer* transfer) {
        FDirty.erase(std::remove(FDirty.begin(), FDirty.end(), transfer), FDirty.end());
    }
    void MarkDirty(TCurlTransfer* transfer) {
        if (std::find(FDirty.begin(), FDirty.end(), transfer) == FDirty.end())
            FDirty.push_back(transfer);
    }

private:
    struct TWatch {
        QSocketNotifier* Read = nullptr;
        QSocketNotifier* Write = nullptr;
    };

    TCurlMulti();
    ~TCurlMulti();
    static int SocketCallback(CURL* easy, curl_socket_t s, int what, void* userp, void* socketp);
    static int TimerCallback(CURLM* multi, long timeoutMs, void* userp);
    void Watch(curl_socket_t s, int what);
    void Unwatch(curl_socket_t s);
    void Action(curl_socket_t s, int events);
    void AfterAction();

    CURLM* FMulti = nullptr;
    QTimer FTimer;
    std::unordered_map<curl_socket_t, TWatch> FWatches;
    std::vector<TCurlTransfer*> FDirty;
};
