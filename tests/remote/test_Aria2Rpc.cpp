// aria2's JSON-RPC over the list: what clients send and what an attacker's page would, each
// with the answer it must get. The downloads here are added paused, so nothing is fetched.
#include "Aria2Rpc.h"
#include "DownloadList.h"
#include "ListFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The request bodies below spell this value out as "token:s3cret", so changing it here alone turns
// their calls into unauthorized ones.
const QString kSecret = QStringLiteral("s3cret");

// Member order matters. The temporary folder comes first because the initialisers after it build
// their paths from it, and members are destroyed in reverse, so rpc goes before the list it was
// given and the list before the folder that holds its file.
struct TFixture {
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("files"));
    QString allowed = dir.filePath(QStringLiteral("more"));
    TDownloadList list{dir.filePath(QStringLiteral("downloads.db"))};
    // The rules name only the extra folder. The main one reaches the service through the list, by
    // SetFolder in the constructor, so the two ways a folder can be permitted are set up
    // separately.
    TAria2Rpc rpc{list, TRpcRules{kSecret, {allowed}}};
    // QTemporaryDir::filePath only composes a path, so both folders have to be made on disk here.
    TFixture() {
        QDir().mkpath(folder);
        QDir().mkpath(allowed);
        list.SetFolder(folder);
    }
    // One call's answer, the body's `%F` and `%A` standing for the two folders.
    QJsonObject Call(QString body, TRpcAnswer* answer = nullptr) {
        // QString::arg touches only a percent sign followed by digits, so a body can go through
        // arg for %1 first and still carry %F and %A to this point.
        body.replace(QStringLiteral("%F"), folder).replace(QStringLiteral("%A"), allowed);
        const TRpcAnswer a = rpc.Answer(body.toUtf8());
        // The HTTP status and the Unauthorized flag are fields of the answer and not of its JSON
        // body, so a test that checks them has to pass a pointer.
        if (answer)
            *answer = a;
        // A body that is not a JSON object comes out as an empty object here. Checks for a missing
        // "result" or "error" then fail in the test and do not crash.
        return QJsonDocument::fromJson(a.Body).object();
    }
    // Adds one download through the RPC itself and returns its gid. The options are spliced in
    // right behind "pause":"true", so they must be empty or begin with a comma: `,"out":"x"` gives
    // {"pause":"true","out":"x"}. A refused call has no result and so returns an empty string.
    QString AddPaused(const QString& options = QString()) {
        const QJsonObject r =
            Call(QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"aria2.addUri",)"
                                R"("params":["token:s3cret",["http://127.0.0.1:9/f.bin"],)"
                                R"({"pause":"true"%1}]})")
                     .arg(options));
        return r.value(QStringLiteral("result")).toString();
    }
};

// One request and the answer expected for it. Name also becomes part of the googletest test name,
// so it must be unique in the table and made of letters, digits and underscores only.
struct TCallCase {
    const char* Name;
    const char* Body;
    int Code;            // the error's code; 0 for a result
    const char* Message; // a part of the error's message, or of the result's JSON
    int HttpStatus;
};

// Carries only the row. The list and its folders are a local TFixture in the test body, so each
// row starts from an empty list of its own.
class RpcCalls : public testing::TestWithParam<TCallCase> {};

TEST_P(RpcCalls, AnswerAsAria2Does) {
    const TCallCase& row = GetParam();
    TFixture f;
    TRpcAnswer answer;
    const QJsonObject reply = f.Call(QString::fromUtf8(row.Body), &answer);
    EXPECT_EQ(answer.HttpStatus, row.HttpStatus);
    if (row.Code != 0) {
        const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
        // A reply without an error gives code 0 here, which cannot equal the row's non-zero code,
        // so a call that wrongly succeeds fails at this check.
        EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), row.Code);
        EXPECT_TRUE(error.value(QStringLiteral("message"))
                        .toString()
                        .contains(QString::fromUtf8(row.Message)))
            << error.value(QStringLiteral("message")).toString().toStdString();
        // A JSON-RPC reply carries either a result or an error, not both.
        EXPECT_FALSE(reply.contains(QStringLiteral("result")));
    } else {
        ASSERT_TRUE(reply.contains(QStringLiteral("result")))
            << QJsonDocument(reply).toJson().toStdString();
        // A result may be a bare string, which QJsonDocument cannot hold at its top level, so it
        // is wrapped in an object under "r". Compact output has no spaces, which is why rows can
        // match text such as "numActive":"0" or "r":[" exactly.
        const QByteArray result =
            QJsonDocument(QJsonObject{{"r", reply.value(QStringLiteral("result"))}})
                .toJson(QJsonDocument::Compact);
        EXPECT_TRUE(result.contains(row.Message)) << result.toStdString();
    }
    // Nothing refused ever joins the list.
    if (row.Code != 0) {
        // The list was empty before the call, so an entry found here could only come from this
        // request. Rows that expect a result are left out because some of them do add a download.
        EXPECT_TRUE(f.list.Entries().empty());
    }
}

// Refusals use code 1, apart from the two malformed requests, which use JSON-RPC's own -32700 and
// -32600. In this table each error goes with HTTP 400 and each result with 200. Rows that succeed
// in adding something send "pause":"true", so keep that in new ones. %F and %A become real paths:
// with a temporary folder /tmp/t, "%F/../.." is /tmp/t/files/../.., which is /tmp and so outside
// the permitted folders although it begins with one. The lambda at the end names each test after
// its row.
INSTANTIATE_TEST_SUITE_P(
    Rows, RpcCalls,
    testing::Values(
        TCallCase{"UnknownMethod",
                  R"({"jsonrpc":"2.0","id":"q","method":"aria2.nosuch","params":["token:s3cret"]})",
                  1, "No such method: aria2.nosuch", 400},
        TCallCase{"WrongToken",
                  R"({"jsonrpc":"2.0","id":"q","method":"aria2.getVersion","params":["token:x"]})",
                  1, "Unauthorized", 400},
        TCallCase{"NoToken",
                  R"({"jsonrpc":"2.0","id":"q","method":"aria2.addUri",)"
                  R"("params":[["http://127.0.0.1:9/f"]]})",
                  1, "Unauthorized", 400},
        TCallCase{
            "TokenOfAnotherLength",
            R"({"jsonrpc":"2.0","id":"q","method":"aria2.getVersion","params":["token:s3cretX"]})",
            1, "Unauthorized", 400},
        TCallCase{"ListMethodsWithoutToken",
                  R"({"jsonrpc":"2.0","id":"q","method":"system.listMethods"})", 0,
                  "aria2.tellStatus", 200},
        TCallCase{"ListNotifications",
                  R"({"jsonrpc":"2.0","id":"q","method":"system.listNotifications","params":[]})",
                  0, "aria2.onDownloadComplete", 200},
        TCallCase{"NotJson", "garbage", -32700, "Parse error.", 400},
        TCallCase{"MethodNotAString", R"({"jsonrpc":"2.0","id":1,"method":7})", -32600,
                  "Invalid Request.", 400},
        TCallCase{"OutClimbsOut",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"out":"../x"}]})",
                  1, "out must be a plain file name", 400},
        TCallCase{"OutWithAFolder",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"out":"a/b"}]})",
                  1, "out must be a plain file name", 400},
        TCallCase{"OutHidden",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"out":".bashrc"}]})",
                  1, "out must be a plain file name", 400},
        TCallCase{"DirOutside",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"dir":"/etc"}]})",
                  1, "dir is not a folder downloads may go to", 400},
        TCallCase{"DirClimbsOut",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"dir":"%F/../.."}]})",
                  1, "dir is not a folder downloads may go to", 400},
        TCallCase{"DirHiddenBelow",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"dir":"%F/.config/autostart"}]})",
                  1, "dir is not a folder downloads may go to", 400},
        TCallCase{"DirRelative",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"dir":"files"}]})",
                  1, "dir must be an absolute folder", 400},
        TCallCase{"DirAllowedBelow",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"dir":"%A/new/deeper","pause":"true"}]})",
                  0, "", 200},
        TCallCase{"LocalFile",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["file:///etc/passwd"]]})",
                  1, "file", 400},
        TCallCase{"NoUri", R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",[]]})", 1,
                  "URI is not provided", 400},
        TCallCase{"SplitOutOfRange",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"split":"0"}]})",
                  1, "'--split'", 400},
        TCallCase{"LimitNotAnAmount",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"max-download-limit":"fast"}]})",
                  1, "'--max-download-limit'", 400},
        TCallCase{"HeaderThatSplitsTheRequest",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"header":["X: a\r\nHost: evil"]}]})",
                  1, "'--header'", 400},
        TCallCase{
            "ChecksumOfAnUncheckedKind",
            R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
            R"(["http://127.0.0.1:9/f"],{"checksum":"md5=d41d8cd98f00b204e9800998ecf8427e"}]})",
            1, "only sha-256 and sha-512", 400},
        TCallCase{"UnknownOptionTaken",
                  R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                  R"(["http://127.0.0.1:9/f"],{"bt-max-peers":"3","pause":"true"}]})",
                  0, "", 200},
        // A Metalink document's file, from both its mirrors; the result is the list of gids.
        TCallCase{"Metalink",
                  R"({"id":1,"method":"aria2.addMetalink","params":["token:s3cret",)"
                  R"("PD94bWwgdmVyc2lvbj0iMS4wIj8+PG1ldGFsaW5rIHhtbG5zPSJ1cm46aWV0ZjpwYXJhbXM6eG1s)"
                  R"(Om5zOm1ldGFsaW5rIj48ZmlsZSBuYW1lPSJtLmJpbiI+PHNpemU+MTA8L3NpemU+PHVybD5odHRw)"
                  R"(Oi8vMTI3LjAuMC4xOjkvbS5iaW48L3VybD48dXJsPmh0dHA6Ly8xMjcuMC4wLjI6OS9tLmJpbjwv)"
                  R"(dXJsPjwvZmlsZT48L21ldGFsaW5rPg==",{"pause":"true"}]})",
                  0, R"("r":[")", 200},
        TCallCase{
            "MetalinkNotBase64",
            R"({"id":1,"method":"aria2.addMetalink","params":["token:s3cret","<metalink/>"]})", 1,
            "metalink: not a base64 document", 400},
        TCallCase{"MetalinkThatIsNone",
                  R"({"id":1,"method":"aria2.addMetalink","params":["token:s3cret","PGEvPg=="]})",
                  1, "metalink: not a Metalink 4 document", 400},
        TCallCase{"Torrent",
                  R"({"id":1,"method":"aria2.addTorrent","params":["token:s3cret","AAAA"]})", 1,
                  "not supported", 400},
        TCallCase{
            "UnknownGid",
            R"({"id":1,"method":"aria2.tellStatus","params":["token:s3cret","0000000000000001"]})",
            1, "GID 0000000000000001 is not found", 400},
        TCallCase{"BadGid",
                  R"({"id":1,"method":"aria2.tellStatus","params":["token:s3cret","../x"]})", 1,
                  "Bad GID", 400},
        TCallCase{"GlobalStat",
                  R"({"id":1,"method":"aria2.getGlobalStat","params":["token:s3cret"]})", 0,
                  R"("numActive":"0")", 200},
        TCallCase{"TooManyJobs",
                  R"({"id":1,"method":"aria2.changeGlobalOption","params":["token:s3cret",)"
                  R"({"max-concurrent-downloads":"99"}]})",
                  1, "'--max-concurrent-downloads'", 400}),
    [](const testing::TestParamInfo<TCallCase>& info) { return info.param.Name; });

// An id must come back with the same value and the same JSON type, since clients match replies to
// requests by it. The requests also use the key "json-rpc" or no version key at all, and must
// still be answered.
TEST(RpcIds, AreEchoedAsClientsSendThem) {
    TFixture f;
    // aria2.js's "json-rpc" key and id -1, AriaNg's base64 string ids, no id at all.
    for (const char* id : {"-1", "\"QXJpYU5nXzE2\"", "7"}) {
        // The id is pasted in as raw JSON, so the string id brings its own quotes while -1 and 7
        // stay numbers.
        const QJsonObject r =
            f.Call(QStringLiteral(R"({"json-rpc":"2.0","id":%1,)"
                                  R"("method":"aria2.getVersion","params":["token:s3cret"]})")
                       .arg(QLatin1String(id)));
        // Wrapping the id in an array lets it be serialised and its type compared as well: the
        // number 7 gives [7], while a string would give ["7"].
        EXPECT_EQ(
            QJsonDocument(QJsonArray{r.value(QStringLiteral("id"))}).toJson(QJsonDocument::Compact),
            QByteArray("[") + id + "]");
        EXPECT_TRUE(r.contains(QStringLiteral("result")));
    }
    const QJsonObject none =
        f.Call(QStringLiteral(R"({"method":"aria2.getVersion","params":["token:s3cret"]})"));
    // QJsonObject::value returns Undefined for a key that is absent, and isNull is false for that.
    // The check therefore demands an explicit "id":null in the reply.
    EXPECT_TRUE(none.value(QStringLiteral("id")).isNull());
}

// Covers the two ways to send several calls at once: a top-level JSON array, which is refused as a
// whole when too long, and system.multicall, where each inner call gets its own outcome.
TEST(RpcBatches, AreBoundedAndEachCallIsJudgedAlone) {
    TFixture f;
    TRpcAnswer answer;
    QByteArray calls = "[";
    // The loop runs up to and including kMostCalls, so the batch is exactly one call over the
    // limit. The limit also appears as 100 in the expected message below, so the two have to
    // change together.
    for (int i = 0; i <= TAria2Rpc::kMostCalls; ++i)
        calls += QByteArray(i ? "," : "") +
                 R"({"id":1,"method":"aria2.getVersion","params":["token:s3cret"]})";
    calls += "]";
    // Answer is called directly because Call would replace placeholders and parse the reply as an
    // object, while this check needs only the status and the raw text.
    answer = f.rpc.Answer(calls);
    EXPECT_EQ(answer.HttpStatus, 400);
    EXPECT_TRUE(answer.Body.contains("more than 100")) << answer.Body.toStdString();

    // The outer call has no token of its own; each inner call carries one in its params. The three
    // are a valid call, one with a wrong token and a nested multicall.
    const QJsonObject multi =
        f.Call(QStringLiteral(R"({"id":2,"method":"system.multicall","params":[[)"
                              R"({"methodName":"aria2.getGlobalStat","params":["token:s3cret"]},)"
                              R"({"methodName":"aria2.getGlobalStat","params":["token:x"]},)"
                              R"({"methodName":"system.multicall","params":[[]]}]]})"),
               &answer);
    const QJsonArray results = multi.value(QStringLiteral("result")).toArray();
    // Results keep the order of the calls, and the indexing below relies on there being three,
    // hence an ASSERT.
    ASSERT_EQ(results.size(), 3);
    // A successful inner call is told as an array and a failed one as an object with a message, so
    // the JSON type alone separates them.
    EXPECT_TRUE(results[0].isArray());
    EXPECT_EQ(results[1].toObject().value(QStringLiteral("message")).toString(), "Unauthorized");
    EXPECT_TRUE(
        results[2].toObject().value(QStringLiteral("message")).toString().contains("Recursive"));
    // The flag is set although the multicall as a whole returned a result, so whoever reads it
    // must not infer it from the outer reply.
    EXPECT_TRUE(answer.Unauthorized) << "a wrong token inside a multicall counts too";
}

// Follows one download from its options through its status while paused to its failure, checking
// both the list's entry and what the RPC tells about it.
TEST(RpcDownloads, AreToldWithAria2sKeysAndStatuses) {
    TFixture f;
    // The header is given here as a single string, while the table above sends an array; the entry
    // must end up with a list of one.
    const QString gid =
        f.AddPaused(QStringLiteral(R"(,"out":"named.bin","split":"8",)"
                                   R"("max-connection-per-server":"2",)"
                                   R"("header":"X-A: 1","max-download-limit":"1M")"));
    ASSERT_EQ(gid.size(), 16);
    ASSERT_EQ(f.list.Entries().size(), 1u);
    const TDownloadEntry& e = f.list.Entries()[0];
    EXPECT_EQ(e.Options.Name, "named.bin");
    // The smaller of the two values wins: split 8 against 2 connections per server gives 2.
    EXPECT_EQ(e.Options.Connections, 2) << "split held to max-connection-per-server";
    EXPECT_EQ(e.Options.Headers, QStringList{"X-A: 1"});
    // SpeedLimit counts in units of 1024 bytes: "1M" is 1048576 bytes, and 1048576 / 1024 = 1024.
    EXPECT_EQ(e.SpeedLimit, 1024);
    EXPECT_EQ(e.State, TEntryState::Paused);

    const QJsonObject status =
        f.Call(QStringLiteral(
                   R"({"id":1,"method":"aria2.tellStatus","params":["token:s3cret","%1"]})")
                   .arg(gid))
            .value(QStringLiteral("result"))
            .toObject();
    for (const char* key :
         {"gid", "status", "totalLength", "completedLength", "uploadLength", "downloadSpeed",
          "uploadSpeed", "connections", "numPieces", "pieceLength", "dir", "files"})
        EXPECT_TRUE(status.contains(QLatin1String(key))) << key;
    EXPECT_EQ(status.value("status").toString(), "paused");
    // QJsonValue::toString gives an empty string for a JSON number, so this fails if the length is
    // ever sent as a number.
    EXPECT_EQ(status.value("completedLength").toString(), "0") << "numbers are strings";
    EXPECT_EQ(status.value("dir").toString(), f.folder);
    const QJsonObject file = status.value("files").toArray().at(0).toObject();
    EXPECT_EQ(file.value("index").toString(), "1");
    EXPECT_EQ(file.value("uris").toArray().at(0).toObject().value("uri").toString(),
              "http://127.0.0.1:9/f.bin");

    // The third parameter limits the reply to the named keys.
    const QJsonObject some =
        f.Call(
             QStringLiteral(R"({"id":1,"method":"aria2.tellStatus","params":["token:s3cret","%1",)"
                            R"(["gid","status"]]})")
                 .arg(gid))
            .value(QStringLiteral("result"))
            .toObject();
    // QJsonObject::keys returns the keys sorted, so the expected list must be alphabetical,
    // whatever order the request used.
    EXPECT_EQ(some.keys(), (QStringList{"gid", "status"}));

    // Unpaused, the download fails on the closed port and is told as aria2 tells an error.
    f.list.Configure = [](TDownloadRequest& r) { r.Retries = 0; };
    // The spy must be connected before unpause, or the start notification could be missed.
    QSignalSpy told(&f.rpc, &TAria2Rpc::Notify);
    f.Call(QStringLiteral(R"({"id":1,"method":"aria2.unpause","params":["token:s3cret","%1"]})")
               .arg(gid));
    // qWaitFor keeps the event loop running, which the download needs to make progress. With
    // retries set to 0 above, the first failed connection ends in Failed and does not use up the
    // ten seconds.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.list.Entries()[0].State == TEntryState::Failed; }, 10000));
    const QJsonObject failed =
        f.Call(QStringLiteral(
                   R"({"id":1,"method":"aria2.tellStopped","params":["token:s3cret",0,10]})"))
            .value(QStringLiteral("result"))
            .toArray()
            .at(0)
            .toObject();
    EXPECT_EQ(failed.value("status").toString(), "error");
    EXPECT_EQ(failed.value("errorCode").toString(), "6") << "a network problem";
    EXPECT_FALSE(failed.value("errorMessage").toString().isEmpty());
    QStringList methods;
    // Each signal's first argument is a whole JSON notification, from which only the method name
    // is kept.
    for (const QList<QVariant>& n : told)
        methods
            << QJsonDocument::fromJson(n.at(0).toByteArray()).object().value("method").toString();
    // The start may stand anywhere among the notifications, but the error has to be the last one.
    EXPECT_TRUE(methods.contains("aria2.onDownloadStart")) << methods.join(' ').toStdString();
    EXPECT_EQ(methods.last(), "aria2.onDownloadError");
}

// Runs three paused downloads through reordering, removal and purging. The steps build on each
// other, so each expected order depends on the moves before it.
TEST(RpcDownloads, AreRemovedPositionedAndPurgedAsAria2Does) {
    TFixture f;
    const QString a = f.AddPaused(), b = f.AddPaused(), c = f.AddPaused();
    // The rest is pasted right behind the token, so it must begin with a comma or be empty.
    const auto call = [&](const QString& method, const QString& rest) {
        return f
            .Call(QStringLiteral(R"({"id":1,"method":"aria2.%1","params":["token:s3cret"%2]})")
                      .arg(method, rest))
            .value(QStringLiteral("result"));
    };
    // Reads the queue as a client sees it; paused downloads count as waiting, so all three show
    // up.
    const auto order = [&] {
        QStringList gids;
        for (const QJsonValue& s : call("tellWaiting", ",0,10,[\"gid\"]").toArray())
            gids << s.toObject().value("gid").toString();
        return gids;
    };
    EXPECT_EQ(order(), (QStringList{a, b, c}));
    // The answer is the new position. A failed call would also read as 0 here, so the order check
    // that follows is what proves the move.
    EXPECT_EQ(call("changePosition", QStringLiteral(",\"%1\",0,\"POS_SET\"").arg(c)).toInt(), 0);
    EXPECT_EQ(order(), (QStringList{c, a, b}));
    // POS_CUR counts from the download's own place: b stands at 2 in c, a, b, and 2 - 1 = 1.
    EXPECT_EQ(call("changePosition", QStringLiteral(",\"%1\",-1,\"POS_CUR\"").arg(b)).toInt(), 1);
    EXPECT_EQ(order(), (QStringList{c, b, a}));
    // POS_END counts from the end, so offset 0 is the last place, index 2 of three.
    EXPECT_EQ(call("changePosition", QStringLiteral(",\"%1\",0,\"POS_END\"").arg(c)).toInt(), 2);
    EXPECT_EQ(order(), (QStringList{b, a, c}));
    // A negative offset counts from the end, in reverse order.
    QStringList last;
    // The queue is b, a, c: offset -1 starts at c, and a count of 2 walks back to a.
    for (const QJsonValue& s : call("tellWaiting", ",-1,2,[\"gid\"]").toArray())
        last << s.toObject().value("gid").toString();
    EXPECT_EQ(last, (QStringList{c, a}));

    EXPECT_EQ(call("remove", QStringLiteral(",\"%1\"").arg(a)).toString(), a);
    // The removed download has left the list, yet its gid must still be answered until
    // removeDownloadResult drops it.
    EXPECT_EQ(call("tellStatus", QStringLiteral(",\"%1\",[\"status\"]").arg(a))
                  .toObject()
                  .value("status"),
              "removed");
    EXPECT_EQ(f.list.Entries().size(), 2u);
    EXPECT_EQ(call("tellStopped", ",0,10,[\"gid\"]").toArray().size(), 1);
    EXPECT_EQ(call("removeDownloadResult", QStringLiteral(",\"%1\"").arg(a)).toString(), "OK");
    EXPECT_TRUE(call("tellStopped", ",0,10").toArray().isEmpty());
}

// The temporary folder is declared outside the inner block, so the file outlives the first list
// and the second one can load it.
TEST(RpcDownloads, KeepTheirGidAcrossARestart) {
    QTemporaryDir dir;
    const QString listFile = dir.filePath("downloads.db");
    QString gid;
    {
        // The block's end destroys the service and then the list, which stands for the program
        // closing before the second list opens the same file.
        TDownloadList list(listFile);
        list.SetFolder(dir.path());
        TAria2Rpc rpc(list, {kSecret, {}});
        const TRpcAnswer a =
            rpc.Answer(R"({"id":1,"method":"aria2.addUri","params":["token:s3cret",)"
                       R"(["http://127.0.0.1:9/f"],{"pause":"true","header":"Cookie: c=1"}]})");
        gid = QJsonDocument::fromJson(a.Body).object().value("result").toString();
    }
    TDownloadList again(listFile);
    again.SetFolder(dir.path());
    again.Load();
    ASSERT_EQ(again.Entries().size(), 1u);
    // The entry holds the gid in its own form, so GidText turns it into the text that clients were
    // given before comparing.
    EXPECT_EQ(TAria2Rpc::GidText(again.Entries()[0].Gid), gid);
    EXPECT_TRUE(again.Entries()[0].Options.Headers.isEmpty()) << "a cookie is never written down";
    QFile file(listFile);
    // The raw bytes are searched as well, since an empty header list after loading does not show
    // that the file lacks the cookie.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("c=1"));
}

} // namespace

namespace {

// Swaps a download's address while its gid, its entry and its paused state stay as they were.
TEST(RpcDownloads, TakeAFreshAddressForTheSameFile) {
    TFixture f;
    const QString gid = f.AddPaused();
    const auto call = [&](const QString& rest) {
        // The 1 after the gid is the file's index, counted from 1 as in tellStatus. The rest adds
        // two lists: addresses to drop, then addresses to add.
        return f.Call(
            QStringLiteral(
                R"({"id":1,"method":"aria2.changeUri","params":["token:s3cret","%1",1%2]})")
                .arg(gid, rest));
    };
    const QJsonObject changed =
        call(R"(,["http://127.0.0.1:9/f.bin"],["http://127.0.0.1:9/f.bin?signed=2"])");
    // The two numbers are how many addresses were dropped and how many were added, one each here.
    EXPECT_EQ(changed.value("result").toArray(), (QJsonArray{1, 1}));
    EXPECT_EQ(f.list.Entries()[0].Url, "http://127.0.0.1:9/f.bin?signed=2");
    EXPECT_EQ(f.list.Entries()[0].State, TEntryState::Paused) << "a paused one stays paused";
    const QJsonObject refused = call(R"(,[],["file:///etc/passwd"])");
    EXPECT_EQ(refused.value("error").toObject().value("code").toInt(), 1);
    // The refused call must leave the address set before it untouched.
    EXPECT_EQ(f.list.Entries()[0].Url, "http://127.0.0.1:9/f.bin?signed=2");
}

} // namespace
