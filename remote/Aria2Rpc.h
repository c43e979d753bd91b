// TAria2Rpc: aria2's JSON-RPC over the list of downloads, as the browser extensions, web
// front ends and scripting libraries written for aria2 call it. It turns a request's body
// into the answer's; the transport (HTTP, WebSocket) and its checks are the server's.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <vector>

#include "DownloadEntry.h"

class TDownloadList;

// What the endpoint allows its callers.
struct TRpcRules {
    QString Secret;      // every call but the two system lists gives "token:SECRET" first
    QStringList Folders; // `dir` may name the list's folder, one of these, or a folder below
};

struct TRpcAnswer {
    QByteArray Body;
    int HttpStatus = 200;      // 400 for a single call that failed, as aria2 answers
    bool Unauthorized = false; // a call gave no token or a wrong one
    bool Authorized = false;   // a call gave the right token
};

class TAria2Rpc final : public QObject {
    Q_OBJECT

public:
    // Calls in one batch or one system.multicall at most.
    static constexpr int kMostCalls = 100;

    TAria2Rpc(TDownloadList& list, TRpcRules rules);

    // The answer to a request's body: one call or a batch of them.
    TRpcAnswer Answer(const QByteArray& body);

    // The gid of a download as aria2 writes it: 16 hex digits.
    static QString GidText(uint64_t gid);
    // aria2's exit code for how a download failed (its errorCode).
    static int ErrorCodeOf(int32_t result);

signals:
    // An aria2.onDownload* notification, whole, for the sockets that gave the token.
    void Notify(const QByteArray& message);
    // aria2.shutdown or forceShutdown was answered: the program is to end.
    void ShutdownAsked();

private:
    struct TError {
        int Code = 0; // 0: none
        QString Message;
    };
    QJsonObject AnswerOne(const QJsonValue& request, TRpcAnswer& answer);
    QJsonValue Call(const QString& method, QJsonArray params, TRpcAnswer& answer, TError& error);
    QJsonValue Dispatch(const QString& method, const QJsonArray& params, TError& error);
    QJsonValue MultiCall(const QJsonArray& params, TRpcAnswer& answer, TError& error);

    // What an added download asks (aria2's options of addUri and addMetalink).
    struct TAddOptions {
        TEntryOptions Options;
        QString Folder;
        bool Paused = false;
        int64_t Limit = -1; // bytes a second; -1: none given
    };
    bool ReadAddOptions(const QJsonObject& given, TAddOptions& options, TError& error) const;
    QJsonValue AddUri(const QJsonArray& params, TError& error);
    // A Metalink document (base64): its files, each from all its mirrors; their gids.
    QJsonValue AddMetalink(const QJsonArray& params, TError& error);
    QJsonObject Status(const TDownloadEntry& e) const;
    QJsonObject Filtered(const QJsonObject& status, const QJsonValue& keys) const;
    QJsonArray Files(const TDownloadEntry& e) const;
    QJsonArray Uris(const TDownloadEntry& e) const;
    QJsonValue TellList(const std::vector<QJsonObject>& all, const QJsonArray& params,
                        TError& error) const;
    QJsonObject GlobalOptions() const;
    QJsonObject OptionsOf(const TDownloadEntry& e) const;
    QJsonValue ChangeGlobalOption(const QJsonObject& options, TError& error);
    QJsonValue ChangeOption(uint64_t id, const QJsonObject& options, TError& error);
    QJsonValue ChangePosition(uint64_t id, const QJsonArray& params, TError& error);
    QJsonValue ChangeUri(uint64_t id, const QJsonArray& params, TError& error);
    QJsonValue Remove(uint64_t id, TError& error);
    QJsonValue RemoveResult(const QString& gidText, TError& error);
    // The waiting and paused downloads, in the queue's order.
    std::vector<uint64_t> WaitingIds() const;
    // The stopped ones: saved, failed, and those removed through the endpoint.
    std::vector<QJsonObject> Stopped() const;
    // The download a gid parameter names; 0 (and the error) for none.
    uint64_t IdOf(const QJsonValue& gid, TError& error) const;
    // Why `dir` may not be used; empty when it may (made when it is missing).
    QString FolderRefusal(const QString& dir) const;
    void Tell(const char* method, uint64_t gid);

    TDownloadList& FList;
    TRpcRules FRules;
    QString FSessionId;
    // Downloads removed through the endpoint, as they were, until their result goes.
    std::vector<QJsonObject> FRemoved;
};
