// The least a libcurl download program does: each address's body into a file of the folder,
// named as the address's last segment, with up to N transfers at once on one multi handle and
// the writes on a thread of their own. No retries, marks, names checked, progress or digests:
// it is the floor the bench's rows are held against, not a tool.
//
//   least-get [-j N] [-i LIST] -d FOLDER [URL...]
//   least-get -o FILE URL
#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Blocks go to the writer thread; the file is closed once its last block is written.
class TWriter {
public:
    TWriter() : FThread([this] { Run(); }) {}
    // Run returns only when it is told to stop and the queue is empty, so the join waits until
    // every queued block is written and every queued close is made.
    ~TWriter() {
        {
            std::lock_guard<std::mutex> hold(FLock);
            // Set under the lock, or the writer could test its condition, miss the flag and then
            // sleep through the notify.
            FStopping = true;
        }
        FChanged.notify_one();
        FThread.join();
    }
    void Write(int fd, const char* data, size_t size) {
        // The bytes are copied because libcurl's buffer is valid only during the callback.
        Push(TBlock{fd, std::string(data, size), false});
    }
    // The close travels in the same queue as the data, so it cannot overtake blocks queued earlier
    // for that descriptor.
    void Close(int fd) { Push(TBlock{fd, {}, true}); }
    bool Failed() const { return FFailed; }

private:
    struct TBlock {
        int Fd;
        std::string Bytes;
        bool Last;
    };
    // The receiving thread waits while the writer is this far behind: memory stays bounded
    // when the network is faster than the disk.
    static constexpr size_t kMostQueued = size_t(8) << 20;
    void Push(TBlock block) {
        {
            std::unique_lock<std::mutex> hold(FLock);
            // The test comes before the addition, so the limit can be passed by one block: with
            // 8388607 bytes queued, a block of 16384 still enters and makes 8404991.
            FRoom.wait(hold, [this] { return FQueued < kMostQueued; });
            FQueued += block.Bytes.size();
            FBlocks.push_back(std::move(block));
        }
        FChanged.notify_one();
    }
    void Run() {
        std::unique_lock<std::mutex> hold(FLock);
        for (;;) {
            FChanged.wait(hold, [this] { return FStopping || !FBlocks.empty(); });
            // An empty queue here means stopping; a stop with blocks left goes on writing them.
            if (FBlocks.empty())
                return;
            TBlock block = std::move(FBlocks.front());
            FBlocks.pop_front();
            FQueued -= block.Bytes.size();
            // The disk is written without the lock, so the receiving thread can queue more
            // meanwhile.
            hold.unlock();
            FRoom.notify_one();
            if (block.Last) {
                // The close stands first in the condition, so an earlier failure never skips it.
                FFailed = ::close(block.Fd) != 0 || FFailed;
            } else {
                const char* p = block.Bytes.data();
                size_t left = block.Bytes.size();
                while (left > 0) {
                    // A write may take fewer bytes than asked; the loop goes on with the rest.
                    const ssize_t n = ::write(block.Fd, p, left);
                    if (n <= 0) {
                        // The rest of this block is dropped, but later blocks are still tried; the
                        // flag stays set.
                        FFailed = true;
                        break;
                    }
                    p += n;
                    left -= size_t(n);
                }
            }
            hold.lock();
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::condition_variable FRoom;
    std::deque<TBlock> FBlocks;
    size_t FQueued = 0;
    bool FStopping = false;
    bool FFailed = false;
    // Declared last because members are initialised in this order: the thread starts using the
    // lock, the conditions and the queue at once.
    std::thread FThread;
};

struct TTransfer {
    CURL* Easy;
    int Fd;
    TWriter* Writer;
};

// Runs inside curl_multi_perform on the main thread, so a wait for room in the queue holds up all
// transfers. Returning the full size tells libcurl to go on; a disk error shows only in the
// writer's flag.
size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    t->Writer->Write(t->Fd, data, size * count);
    return size * count;
}

// The query and fragment are cut first, as they may hold slashes themselves: "/a/b.zip?x=1/2"
// gives "b.zip", not "2".
std::string LastSegment(const std::string& url) {
    const std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> urls;
    std::string folder, file;
    long parallel = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-j" && i + 1 < argc) {
            // Text that is no number reads as 0, and anything below 1 becomes 1.
            parallel = std::max(1L, std::strtol(argv[++i], nullptr, 10));
        } else if (a == "-d" && i + 1 < argc) {
            folder = argv[++i];
        } else if (a == "-o" && i + 1 < argc) {
            file = argv[++i];
        } else if (a == "-i" && i + 1 < argc) {
            std::ifstream list(argv[++i]);
            for (std::string line; std::getline(list, line);)
                if (!line.empty())
                    urls.push_back(line);
        } else {
            urls.push_back(a);
        }
    }
    // The two emptiness tests are equal when both or neither of -d and -o were given.
    if (urls.empty() || (folder.empty() == file.empty()) || (!file.empty() && urls.size() != 1)) {
        std::fprintf(stderr, "least-get [-j N] [-i LIST] -d FOLDER [URL...] | -o FILE URL\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    int failed = 0;
    {
        TWriter writer;
        std::vector<TTransfer> running;
        size_t next = 0;
        const auto start = [&] {
            const std::string& url = urls[next++];
            const std::string path = file.empty() ? folder + "/" + LastSegment(url) : file;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                ++failed;
                return;
            }
            auto* t = new TTransfer{curl_easy_init(), fd, &writer};
            curl_easy_setopt(t->Easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(t->Easy, CURLOPT_WRITEFUNCTION, OnData);
            curl_easy_setopt(t->Easy, CURLOPT_WRITEDATA, t);
            // The same pointer again, for finding the transfer from its easy handle when it is
            // done.
            curl_easy_setopt(t->Easy, CURLOPT_PRIVATE, t);
            curl_easy_setopt(t->Easy, CURLOPT_BUFFERSIZE, 256L << 10);
            // Without this an HTTP error page would be saved and count as a success.
            curl_easy_setopt(t->Easy, CURLOPT_FAILONERROR, 1L);
            curl_multi_add_handle(multi, t->Easy);
        };
        int active = 0;
        while (next < urls.size() && active < parallel) {
            start();
            ++active;
        }
        while (active > 0) {
            int still = 0;
            curl_multi_perform(multi, &still);
            int queued = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
                if (m->msg != CURLMSG_DONE)
                    continue;
                TTransfer* t = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
                // Read before the handle is removed, since removal makes the message invalid.
                failed += m->data.result != CURLE_OK;
                curl_multi_remove_handle(multi, t->Easy);
                curl_easy_cleanup(t->Easy);
                // Queued after the handle is gone, so no data for this descriptor can follow its
                // close.
                writer.Close(t->Fd);
                delete t;
                --active;
                if (next < urls.size()) {
                    start();
                    ++active;
                }
            }
            // Sleeps until a socket is active, for a second at most, instead of spinning; skipped
            // once nothing is left.
            if (active > 0)
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        failed += writer.Failed();
    }
    curl_multi_cleanup(multi);
    curl_global_cleanup();
    return failed == 0 ? 0 : 1;
}
