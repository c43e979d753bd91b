// The target file of one try of a download: this download's own unfinished file or a new one,
// whether an answer may touch it, its mark, the writes, the digests and the close. The job
// calls it at each step of the try; what it needs of the job goes through its host.
#pragma once

#include "Digests.h"
#include "PartialFile.h"
#include "bufferpool.h"
#include "classes.h"
#include "results.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

class TDataDigest;
class TFileDigest;
struct TInfo;

class TTargetFile {
public:
    // What the file asks of its job.
    class THost {
    public:
        // A header of the final answer, by its name; false when there is none.
        virtual bool AnswerHeader(const char* name, QString* text) = 0;
        // The component's download folder, made sure of once a try, then read live (as its
        // design says).
        virtual void EnsureComponentFolder() = 0;
        virtual QString ComponentFolder() = 0;
        // The job's file name changes (a numbered or a resumed name).
        virtual void NameFile(const QString& name) = 0;
        // Ends the binding: a file operation failed, or an answer does not fit.
        virtual void FileFailed(const char* operation, const QString& path, int error) = 0;
        virtual void RangeFailed() = 0;
        virtual void Failed(HRESULT failure) = 0;
        // The file is open under this path.
        virtual void FileOpened(const QString& path) = 0;

    protected:
        ~THost() = default;
    };

    // For the try that the settings describe; the host outlives the file.
    TTargetFile(TInfo& info, THost& host);
    ~TTargetFile();
    TTargetFile(const TTargetFile&) = delete;
    TTargetFile& operator=(const TTargetFile&) = delete;

    // The folder the file lies in: the settings' own, else the component's.
    QString Folder();
    // Takes this download's unfinished file of the folder, locked, when there is one; false,
    // with the failure given to the host, when it cannot be opened or another job or process
    // writes it.
    bool TakePartial();
    bool HasPartial() const { return FPartial != nullptr; }
    int64_t PartialSize() const;
    const TPartialMark& PartialMark() const { return FPartialMark; }
    // Lets go of it untouched.
    void DropPartial() { FPartial.reset(); }

    // At a 416: whether the partial file is the whole resource already; if so it is the file
    // of this try, done without a byte written.
    bool CompletePartial(uint32_t responseCode);
    bool CompleteAlready() const { return FCompleteAlready; }
    // At a final answer below 400: S_OK when it carries the resource (a 200 or 203, a 206
    // that fits the range asked for), else the failure it is.
    HRESULT NotTheResource(uint32_t responseCode);
    // Opens the file for the answer (0 for protocols without one): the partial file continued
    // or written anew, or a new file under a free name. False, told to the host, when it
    // cannot.
    bool Open(uint32_t responseCode);
    bool IsOpen() const { return FStream != nullptr; }

    // Starts the digests the user or the answer expect: of the file, or without one of the
    // bytes handed on; a resumed file's bytes before `resumedFrom` are in it already.
    void StartDigest(uint32_t responseCode, int64_t resumedFrom);
    // Bytes handed on without a file, for their digest.
    void HandedOn(const void* data, size_t size);
    // Writes the data of the read block (or bytes a handler gave instead); false, told to the
    // host, when the disk refuses them.
    bool Write(TPoolBlock& block, const uint8_t* data, uint32_t length);

    // At a successful end: written, checked, closed and unmarked. The try's result.
    HRESULT Finish();
    // The same in steps, with the data synced to the disk between them: Finish's writing
    // and checking (FinishWriting), a sync on a thread of its own whose errno value (0 when
    // it held) `done` gets on this thread, and the close and the unmarking (FinishClosing).
    // A failed sync is told to the host and leaves the file under its mark.
    HRESULT FinishWriting();
    void SyncInBackground(std::function<void(HRESULT result)> done);
    HRESULT FinishClosing();
    // Closes the file, and lets go of a partial file and the digests; a file that is not
    // whole keeps its mark.
    void Close();

private:
    // The answer's Content-Range: first and last byte (-1 for "*/TOTAL"), and the total (-1
    // when unknown); none without one that parses.
    struct TContentRange {
        int64_t First = -1, Last = -1, Total = -1;
    };
    std::optional<TContentRange> ContentRange();
    bool RangeContinuesPartial();
    TPartialMark MarkOfResponse(uint32_t responseCode);
    // Writes the mark that is still due; 0, or the errno value of a mark that could not be
    // written where the file system keeps marks.
    int MarkIfDue();
    // The same while the binding runs: a mark that cannot be written ends the download (a
    // file made for it goes again). False then.
    bool MarkOrFail();
    bool DigestsMatch(const std::map<QString, QByteArray>& got) const;
    // A sync or a close of the whole file that failed: told to the host; a file made by
    // this try that has no mark goes.
    HRESULT FailedAtTheEnd(const char* operation, int error);
    QString AnswerHeader(const char* name);
    // Whether the answer's bytes come with a content coding (gzip, br) that was taken off.
    bool Encoded();

    TInfo& FInfo;
    THost& FHost;
    std::unique_ptr<TFileStream> FStream;  // the file this try writes
    std::unique_ptr<TFileStream> FPartial; // this download's unfinished file, locked
    TPartialMark FPartialMark;             // what it recorded
    TPartialMark FMark;                    // what the file records while unfinished
    bool FUnmarkedPartial = false;         // FPartial is a file of the name without a mark
    bool FFreshLink = false;               // FPartial is another link's to the same resource
    bool FFolderEnsured = false;           // the component's folder is made sure of
    bool FMarked = false;                  // the file carries FMark
    bool FMarkDue = false;                 // FMark is written unless the file is whole first
    bool FCompleteAlready = false;         // a 416 showed the partial file whole
    QString FCreatedFile;                  // the file this try made
    TDigestList FExpectedDigests;
    bool FUnlisted = false; // the checksum file lists no digest for its name, and must
    std::unique_ptr<TFileDigest> FDigest;
    std::unique_ptr<TDataDigest> FDataDigest; // without a file: the bytes handed on
    std::thread FSync;                        // the background sync, joined at the close
    std::unique_ptr<QObject> FContext;        // target of the deferred mark; goes with the file
};
