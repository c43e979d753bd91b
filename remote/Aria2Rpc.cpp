/*
 * Answers aria2-style JSON-RPC requests on behalf of a download list. Answer parses a body and
 * gives each call to AnswerOne, which checks its shape; Call then checks the secret and Dispatch
 * picks the handler. Handlers read and change FList, and report a failure through a TError whose
 * non-zero code turns the reply into an error. Downloads removed through the endpoint live on as
 * status objects in FRemoved, so that clients can still ask about them. Apart from the requests,
 * the constructor ties the list's signals to Tell, which sends the notifications.
 */
#include "Aria2Rpc.h"

#include "DownloadList.h"
#include "requestsecrets.h"
#include "results.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>

namespace {

// Serves only what clients are told, numPieces and the bitfield; it does not steer how bytes are
// fetched.
constexpr int64_t kPieceLength = 1 << 20; // aria2's own for a plain HTTP download

// aria2's codes: 1 for every call that cannot be made, JSON-RPC's own for a body that is
// none.
constexpr int kFailed = 1;
// For a body that is no JSON at all; the code below is for JSON that is no proper call, and for a
// batch with too many calls.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;

// Besides answering system.listMethods, this list is the gate in Call: a method that Dispatch
// handles but that is not named here is answered with "No such method". A new method therefore
// needs both an entry here and a branch there.
const QStringList& MethodNames() {
    static const QStringList names = {
        QStringLiteral("aria2.addUri"),
        QStringLiteral("aria2.addTorrent"),
        QStringLiteral("aria2.getPeers"),
        QStringLiteral("aria2.addMetalink"),
        QStringLiteral("aria2.remove"),
        QStringLiteral("aria2.pause"),
        QStringLiteral("aria2.forcePause"),
        QStringLiteral("aria2.pauseAll"),
        QStringLiteral("aria2.forcePauseAll"),
        QStringLiteral("aria2.unpause"),
        QStringLiteral("aria2.unpauseAll"),
        QStringLiteral("aria2.forceRemove"),
        QStringLiteral("aria2.changePosition"),
        QStringLiteral("aria2.tellStatus"),
        QStringLiteral("aria2.getUris"),
        QStringLiteral("aria2.getFiles"),
        QStringLiteral("aria2.getServers"),
        QStringLiteral("aria2.tellActive"),
        QStringLiteral("aria2.tellWaiting"),
        QStringLiteral("aria2.tellStopped"),
        QStringLiteral("aria2.getOption"),
        QStringLiteral("aria2.changeUri"),
        QStringLiteral("aria2.changeOption"),
        QStringLiteral("aria2.getGlobalOption"),
        QStringLiteral("aria2.changeGlobalOption"),
        QStringLiteral("aria2.purgeDownloadResult"),
        QStringLiteral("aria2.removeDownloadResult"),
        QStringLiteral("aria2.getVersion"),
        QStringLiteral("aria2.getSessionInfo"),
        QStringLiteral("aria2.shutdown"),
        QStringLiteral("aria2.forceShutdown"),
        QStringLiteral("aria2.getGlobalStat"),
        QStringLiteral("aria2.saveSession"),
        QStringLiteral("system.multicall"),
        QStringLiteral("system.listMethods"),
        QStringLiteral("system.listNotifications"),
    };
    return names;
}

const QStringList& NotificationNames() {
    static const QStringList names = {
        QStringLiteral("aria2.onDownloadStart"), QStringLiteral("aria2.onDownloadPause"),
        QStringLiteral("aria2.onDownloadStop"),  QStringLiteral("aria2.onDownloadComplete"),
        QStringLiteral("aria2.onDownloadError"), QStringLiteral("aria2.onBtDownloadComplete"),
    };
    return names;
}

// aria2 sends the integers in its status, statistics and option objects as JSON strings, and
// clients expect them so.
QString Number(int64_t n) {
    return QString::number(n);
}

// A value of aria2's options: a string as aria2 takes it, or a JSON number or boolean
// that a client sent in its place.
QString OptionText(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    // Going through int64_t avoids the exponent form that QString::number gives a large double:
    // 1048576 becomes "1048576", not "1.04858e+06". A fraction is cut off, so 2.9 gives "2".
    if (v.isDouble())
        return QString::number(int64_t(v.toDouble()));
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, an array or an object ends here as empty text, which Amount and BoolOption both turn
    // down.
    return QString();
}

// "1M", "500K", "1024": bytes; -1 for what is none.
int64_t Amount(const QString& given) {
    // The unit letter is taken off before the number is read: "500K" leaves "500" and gives 500 *
    // 1024 = 512000. Either case of the letter will do.
    QString text = given.trimmed();
    int64_t unit = 1;
    if (text.endsWith(QLatin1Char('K'), Qt::CaseInsensitive))
        unit = 1024;
    else if (text.endsWith(QLatin1Char('M'), Qt::CaseInsensitive))
        unit = 1024 * 1024;
    if (unit > 1)
        text.chop(1);
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok);
    // The bound is tested before the unit is applied. The largest result is then 2^40 * 2^20 =
    // 2^60, which still fits int64_t, so the product below cannot overflow.
    if (!ok || n < 0 || n > (int64_t(1) << 40))
        return -1;
    return int64_t(n) * unit;
}

// The protocol speaks of bytes and the list's limits of KiB. Rounding up keeps a small limit from
// turning into 0: 1 gives 1, 1024 gives 1, 1025 gives 2.
int64_t KiBOf(int64_t bytes) {
    return (bytes + 1023) / 1024;
}

// Takes just the two lower-case words; for anything else *value keeps what it had, so a default
// set by the caller survives.
bool BoolOption(const QString& text, bool* value) {
    if (text == QLatin1String("true"))
        *value = true;
    else if (text == QLatin1String("false"))
        *value = false;
    else
        return false;
    return true;
}

QString OptionProblem(const QString& name) {
    // aria2's own words, which its clients show as they are.
    return QStringLiteral("We encountered a problem while processing the option '--%1'.").arg(name);
}

// A JSON number or a numeric string as an integer; false for anything else.
bool IntegerOf(const QJsonValue& v, int64_t* n) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        // 1e15 lies below 2^53, so a whole number that passes is held exactly by the double and
        // the cast loses nothing. 1.5 and 1e16 are both refused.
        if (d != std::floor(d) || std::fabs(d) > 1e15)
            return false;
        *n = int64_t(d);
        return true;
    }
    if (v.isString()) {
        bool ok = false;
        *n = v.toString().toLongLong(&ok);
        return ok;
    }
    return false;
}

// An empty secret matches nothing, not even an empty token: with none set in the rules, each call
// that needs a token is refused.
bool SecretMatches(const QString& given, const QString& secret) {
    const QByteArray a = given.toUtf8();
    const QByteArray b = secret.toUtf8();
    // Equal lengths are compared in constant time; a length says nothing of the bytes.
    return !b.isEmpty() && a.size() == b.size() &&
           CRYPTO_memcmp(a.constData(), b.constData(), size_t(b.size())) == 0;
}

} // namespace

TAria2Rpc::TAria2Rpc(TDownloadList& list, TRpcRules rules) : FList(list), FRules(std::move(rules)) {
    // Two 64-bit numbers and one of 32 bits make at most 40 hex digits. They are not padded, so
    // the text can be shorter. It is made once and stays the same for the life of this object,
    // which lets a client notice a restart.
    const QByteArray id = QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
                          QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
                          QByteArray::number(QRandomGenerator::global()->generate(), 16);
    FSessionId = QString::fromLatin1(id);
    connect(&FList, &TDownloadList::StateMoved, this,
            [this](uint64_t id, TEntryState, TEntryState to) {
                // The signal carries the list's own id, while clients know a download by its GID,
                // so the entry is looked up. One that is no longer there is passed over.
                const TDownloadEntry* e = FList.Find(id);
                if (!e)
                    return;
                // Only the state arrived at counts, not the one left. States without a case, such
                // as Waiting and FileMissing, send nothing.
                switch (to) {
                case TEntryState::Downloading:
                    Tell("aria2.onDownloadStart", e->Gid);
                    break;
                case TEntryState::Paused:
                    Tell("aria2.onDownloadPause", e->Gid);
                    break;
                case TEntryState::Done:
                    Tell("aria2.onDownloadComplete", e->Gid);
                    break;
                case TEntryState::Failed:
                    Tell("aria2.onDownloadError", e->Gid);
                    break;
                default:
                    break;
                }
            });
    // A download that goes before it ends has stopped; told while it is still there.
    connect(&FList, &TDownloadList::RowAboutToRemove, this, [this](int row) {
        // The row must still be valid here, since the entry is read through it. Entries that are
        // no longer unfinished go silently, so purgeDownloadResult, which removes only those,
        // sends no stop.
        const TDownloadEntry& e = FList.Entries()[size_t(row)];
        if (e.Unfinished())
            Tell("aria2.onDownloadStop", e.Gid);
    });
}

// Pads to 16 lower-case hex digits, so 0x2f becomes "000000000000002f". IdOf takes nothing but 16
// characters, so without the padding a small GID could not be sent back.
QString TAria2Rpc::GidText(uint64_t gid) {
    return QStringLiteral("%1").arg(gid, 16, 16, QLatin1Char('0'));
}

// Turns a result into aria2's error code, from the particular to the general: checksum, HTTP
// status, the named INET_E_ codes, then the range of wrapped system errors. What is left over is
// 1, aria2's unknown error.
int TAria2Rpc::ErrorCodeOf(int32_t result) {
    if (result == 0)
        return 0;
    if (result == CRYPT_E_HASH_VALUE)
        return 32;
    if (IsHttpStatusFailure(result)) {
        // Gone for good and not found are one thing to aria2, as are a server and a proxy that ask
        // for a login, and an overloaded server and one that limits its callers. Any other status,
        // such as 500, is 22.
        switch (HttpStatusOf(result)) {
        case 404:
        case 410:
            return 3;
        case 401:
        case 407:
            return 24;
        case 429:
        case 503:
            return 29;
        default:
            return 22;
        }
    }
    switch (result) {
    case INET_E_RESOURCE_NOT_FOUND: // the name of the host
        return 19;
    case INET_E_CONNECTION_TIMEOUT:
        return 2;
    case INET_E_CANNOT_CONNECT:
    case INET_E_DOWNLOAD_FAILURE:
        return 6;
    case INET_E_REDIRECT_FAILED:
        return 23;
    case INET_E_AUTHENTICATION_REQUIRED:
        return 24;
    default:
        break;
    }
    // An HRESULT of the form 0x8007xxxx wraps a Win32 error number in its low 16 bits. 0x80070070
    // holds 112, a full disk, and gives 9; 0x80070005 holds 5 and gives 17; 0x80072EE7 holds
    // 12007, in WinINet's range from 12000 to 12999, and gives 6. The cast to unsigned makes the
    // mask and the comparison work on the plain bit pattern.
    const auto u = static_cast<uint32_t>(result);
    if ((u & 0xFFFF0000u) == 0x80070000u) {
        const uint32_t number = u & 0xFFFFu;
        if (number == 112 || number == 39) // no room on the disk
            return 9;
        if (number < 12000 || number >= 13000)
            return 17; // another of the system's: the file
        return 6;
    }
    return 1;
}

// Builds the reply body and sets the HTTP status to 400 for a body that does not parse, a batch
// that is too long or a lone call that fails. A batch whose calls fail keeps the status it started
// with, as each reply in it carries its own error.
TRpcAnswer TAria2Rpc::Answer(const QByteArray& body) {
    TRpcAnswer answer;
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    QJsonValue reply;
    if (parse.error != QJsonParseError::NoError) {
        answer.HttpStatus = 400;
        QJsonObject o;
        o[QStringLiteral("id")] = QJsonValue::Null;
        o[QStringLiteral("jsonrpc")] = QStringLiteral("2.0");
        o[QStringLiteral("error")] =
            QJsonObject{{QStringLiteral("code"), kParseError},
                        {QStringLiteral("message"), QStringLiteral("Parse error.")}};
        reply = o;
    } else if (doc.isArray()) {
        const QJsonArray calls = doc.array();
        QJsonArray replies;
        // Tested before the first call runs, so a refused batch has changed nothing. The reply is
        // then one object with a null id instead of an array.
        if (calls.size() > kMostCalls) {
            answer.HttpStatus = 400;
            QJsonObject o;
            o[QStringLiteral("id")] = QJsonValue::Null;
            o[QStringLiteral("jsonrpc")] = QStringLiteral("2.0");
            o[QStringLiteral("error")] = QJsonObject{
                {QStringLiteral("code"), kInvalidRequest},
                {QStringLiteral("message"),
                 QStringLiteral("A batch of more than %1 calls is refused.").arg(kMostCalls)}};
            reply = o;
        } else {
            // The calls run in the order given and share one answer. Nothing here resets its
            // flags, so after a batch with one good and one bad token both Authorized and
            // Unauthorized are set.
            for (const QJsonValue& call : calls)
                replies.append(AnswerOne(call, answer));
            reply = replies;
        }
    } else {
        // QJsonDocument takes only an array or an object at the top level, so what parsed and is
        // no array is an object.
        const QJsonObject one = AnswerOne(doc.object(), answer);
        if (one.contains(QStringLiteral("error")))
            answer.HttpStatus = 400;
        reply = one;
    }
    answer.Body = reply.isArray() ? QJsonDocument(reply.toArray()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(reply.toObject()).toJson(QJsonDocument::Compact);
    return answer;
}

// Gives a full reply in any case: id, version and either an error or a result, never both. The id
// goes back with the JSON type it came in, for the client to match it. A request without an id is
// answered too, with a null one.
QJsonObject TAria2Rpc::AnswerOne(const QJsonValue& request, TRpcAnswer& answer) {
    QJsonObject reply;
    const QJsonObject call = request.toObject();
    reply[QStringLiteral("id")] =
        call.contains(QStringLiteral("id")) ? call.value(QStringLiteral("id")) : QJsonValue::Null;
    reply[QStringLiteral("jsonrpc")] = QStringLiteral("2.0");
    TError error;
    QJsonValue result;
    const QJsonValue method = call.value(QStringLiteral("method"));
    const QJsonValue params = call.value(QStringLiteral("params"));
    // params may be absent or null, and toArray() then gives an empty list. An object with named
    // parameters is refused, because the handlers read theirs by position.
    if (!request.isObject() || !method.isString() ||
        !(params.isArray() || params.isUndefined() || params.isNull())) {
        error = {kInvalidRequest, QStringLiteral("Invalid Request.")};
    } else {
        result = Call(method.toString(), params.toArray(), answer, error);
    }
    // The code alone decides. The empty value a failing handler returns is dropped here, so a
    // handler that fails must set a code or its failure goes out as a null result.
    if (error.Code != 0)
        reply[QStringLiteral("error")] = QJsonObject{{QStringLiteral("code"), error.Code},
                                                     {QStringLiteral("message"), error.Message}};
    else
        reply[QStringLiteral("result")] = result;
    return reply;
}

// The gate in front of Dispatch. The order matters: the open lists first, then system.multicall,
// then unknown names, and the token last. params is taken by value because the token is removed
// from it.
QJsonValue TAria2Rpc::Call(const QString& method, QJsonArray params, TRpcAnswer& answer,
                           TError& error) {
    // The two lists are open to all, as in aria2: they tell what the endpoint speaks, not
    // what it holds.
    if (method == QLatin1String("system.listMethods"))
        return QJsonArray::fromStringList(MethodNames());
    if (method == QLatin1String("system.listNotifications"))
        return QJsonArray::fromStringList(NotificationNames());
    // No token is asked for here: each nested call comes back through this method and brings its
    // own as its first parameter.
    if (method == QLatin1String("system.multicall"))
        return MultiCall(params, answer, error);
    // An unknown name is refused before the token is looked at and leaves both flags of the answer
    // alone.
    if (!MethodNames().contains(method)) {
        error = {kFailed, QStringLiteral("No such method: %1").arg(method)};
        return QJsonValue();
    }
    // A first parameter that is no string becomes empty text, lacks the prefix and is refused just
    // as a missing token is. The secret starts after the six characters of "token:".
    const QString token = params.isEmpty() ? QString() : params.first().toString();
    if (!token.startsWith(QLatin1String("token:")) || !SecretMatches(token.mid(6), FRules.Secret)) {
        answer.Unauthorized = true;
        error = {kFailed, QStringLiteral("Unauthorized")};
        return QJsonValue();
    }
    answer.Authorized = true;
    // From here on the first parameter is the method's own; the handlers count their positions
    // without the token.
    params.removeFirst();
    return Dispatch(method, params, error);
}

// Runs the nested calls in order and goes on after a failure. A failed call leaves an error object
// among the results, while a good one is wrapped in an array of one, "OK" becoming ["OK"]. That
// wrapping is how a client tells the two apart.
QJsonValue TAria2Rpc::MultiCall(const QJsonArray& params, TRpcAnswer& answer, TError& error) {
    const QJsonArray calls = params.first().toArray();
    if (!params.first().isArray()) {
        error = {kFailed, QStringLiteral("The parameter of system.multicall must be an array.")};
        return QJsonValue();
    }
    if (calls.size() > kMostCalls) {
        error = {
            kFailed,
            QStringLiteral("A system.multicall of more than %1 calls is refused.").arg(kMostCalls)};
        return QJsonValue();
    }
    QJsonArray results;
    for (const QJsonValue& v : calls) {
        const QJsonObject call = v.toObject();
        const QString method = call.value(QStringLiteral("methodName")).toString();
        // A fresh error for each nested call, so that one failure neither marks the calls after it
        // nor fails the multicall as a whole.
        TError one;
        QJsonValue result;
        // Call would lead a nested multicall straight back here, as deep as the body goes, and
        // each level would multiply the number of calls that the cap above holds down.
        if (method == QLatin1String("system.multicall"))
            one = {kFailed, QStringLiteral("Recursive system.multicall forbidden.")};
        else if (!call.value(QStringLiteral("methodName")).isString())
            one = {kFailed, QStringLiteral("Missing methodName.")};
        else
            result = Call(method, call.value(QStringLiteral("params")).toArray(), answer, one);
        if (one.Code != 0)
            results.append(QJsonObject{{QStringLiteral("code"), one.Code},
                                       {QStringLiteral("message"), one.Message}});
        else
            results.append(QJsonArray{result});
    }
    return results;
}

// Turns a client's GID into the list's own id, or returns 0 with the error filled in. It must be
// written in full: "2f" is a bad GID, and so is a JSON number, whose text is empty. Callers have
// to test for 0 before they use the id.
uint64_t TAria2Rpc::IdOf(const QJsonValue& gid, TError& error) const {
    const QString text = gid.toString();
    bool ok = text.size() == 16;
    const uint64_t value = ok ? text.toULongLong(&ok, 16) : 0;
    if (!ok) {
        error = {kFailed, QStringLiteral("Bad GID %1").arg(text)};
        return 0;
    }
    const uint64_t id = FList.IdOfGid(value);
    if (id == 0)
        error = {kFailed, QStringLiteral("GID %1 is not found").arg(text)};
    return id;
}

// Expects params without the token. The methods that concern the list as a whole come first; those
// after the IdOf call share one resolved id and entry.
QJsonValue TAria2Rpc::Dispatch(const QString& method, const QJsonArray& params, TError& error) {
    const QString name = method.mid(6); // after "aria2."
    // Null where no parameter was given, so the conversions below yield an empty object or text
    // instead of reading past the end of the array.
    const QJsonValue first = params.isEmpty() ? QJsonValue() : params.first();
    if (name == QLatin1String("addUri"))
        return AddUri(params, error);
    if (name == QLatin1String("addMetalink"))
        return AddMetalink(params, error);
    // MethodNames lists both, so they pass the gate in Call and need an answer here.
    if (name == QLatin1String("addTorrent") || name == QLatin1String("getPeers")) {
        error = {kFailed, QStringLiteral("not supported")};
        return QJsonValue();
    }
    if (name == QLatin1String("getVersion"))
        return QJsonObject{{QStringLiteral("version"), QStringLiteral(VELODROP_VERSION)},
                           {QStringLiteral("enabledFeatures"),
                            QJsonArray{QStringLiteral("GZip"), QStringLiteral("HTTPS"),
                                       QStringLiteral("Message Digest")}}};
    if (name == QLatin1String("getSessionInfo"))
        return QJsonObject{{QStringLiteral("sessionId"), FSessionId}};
    if (name == QLatin1String("getGlobalStat")) {
        int64_t speed = 0;
        int active = 0, waiting = 0;
        // One walk gives the speed and both counts. Paused downloads count as waiting, in
        // agreement with WaitingIds and so with tellWaiting.
        for (const TDownloadEntry& e : FList.Entries()) {
            if (e.State == TEntryState::Downloading) {
                ++active;
                speed += int64_t(e.Speed);
            } else if (e.State == TEntryState::Waiting || e.State == TEntryState::Paused) {
                ++waiting;
            }
        }
        // Counts the removed downloads in FRemoved too, so the number matches what tellStopped can
        // list.
        const int64_t stopped = int64_t(Stopped().size());
        return QJsonObject{{QStringLiteral("downloadSpeed"), Number(speed)},
                           {QStringLiteral("uploadSpeed"), QStringLiteral("0")},
                           {QStringLiteral("numActive"), Number(active)},
                           {QStringLiteral("numWaiting"), Number(waiting)},
                           {QStringLiteral("numStopped"), Number(stopped)},
                           {QStringLiteral("numStoppedTotal"), Number(stopped)}};
    }
    if (name == QLatin1String("getGlobalOption"))
        return GlobalOptions();
    if (name == QLatin1String("changeGlobalOption"))
        return ChangeGlobalOption(first.toObject(), error);
    if (name == QLatin1String("pauseAll") || name == QLatin1String("forcePauseAll")) {
        FList.PauseAll();
        return QStringLiteral("OK");
    }
    if (name == QLatin1String("unpauseAll")) {
        FList.ResumeAll();
        return QStringLiteral("OK");
    }
    if (name == QLatin1String("purgeDownloadResult")) {
        // The ids are gathered first because Remove changes the very list being walked; removing
        // inside that loop would break its iterator.
        std::vector<uint64_t> ids;
        for (const TDownloadEntry& e : FList.Entries())
            if (!e.Unfinished())
                ids.push_back(e.Id);
        for (uint64_t id : ids)
            FList.Remove(id, false);
        FRemoved.clear();
        return QStringLiteral("OK");
    }
    if (name == QLatin1String("saveSession")) {
        FList.Save();
        return QStringLiteral("OK");
    }
    if (name == QLatin1String("shutdown") || name == QLatin1String("forceShutdown")) {
        // After the answer has gone.
        QTimer::singleShot(0, this, [this] { emit ShutdownAsked(); });
        return QStringLiteral("OK");
    }
    if (name == QLatin1String("tellActive")) {
        QJsonArray out;
        for (const TDownloadEntry& e : FList.Entries())
            if (e.State == TEntryState::Downloading)
                out.append(Filtered(Status(e), first));
        return out;
    }
    if (name == QLatin1String("tellWaiting") || name == QLatin1String("tellStopped")) {
        std::vector<QJsonObject> all;
        // Either list is built whole and cut afterwards, so that an offset counts within waiting
        // or stopped downloads and not within the rows of the list.
        if (name == QLatin1String("tellWaiting")) {
            // The ids were collected from the same list just now, so Find is dereferenced without
            // a test.
            for (uint64_t id : WaitingIds())
                all.push_back(Status(*FList.Find(id)));
        } else {
            all = Stopped();
        }
        return TellList(all, params, error);
    }
    // Stands before the IdOf call below, because the GID may belong to a download that now exists
    // only in FRemoved, and IdOf would call that one not found.
    if (name == QLatin1String("removeDownloadResult"))
        return RemoveResult(first.toString(), error);

    // The rest name one download.
    if (name == QLatin1String("tellStatus")) {
        // A download removed through the endpoint is still told of, as "removed".
        for (const QJsonObject& s : FRemoved)
            if (s.value(QStringLiteral("gid")) == first)
                return Filtered(s, params.size() > 1 ? params[1] : QJsonValue());
    }
    // On 0 the error is already set. Past this point the entry exists, which is why Find is
    // dereferenced unchecked here and in the handlers that are given the id.
    const uint64_t id = IdOf(first, error);
    if (id == 0)
        return QJsonValue();
    const TDownloadEntry& e = *FList.Find(id);
    // Taken as text up front, so that a branch which changes the list can answer without reading e
    // again.
    const QString gid = GidText(e.Gid);
    if (name == QLatin1String("tellStatus"))
        return Filtered(Status(e), params.size() > 1 ? params[1] : QJsonValue());
    if (name == QLatin1String("getFiles"))
        return Files(e);
    if (name == QLatin1String("getUris")) {
        if (!e.Unfinished()) { // as aria2: a stopped download's addresses are gone
            error = {kFailed, QStringLiteral("No URI data is available for GID#%1").arg(gid)};
            return QJsonValue();
        }
        return Uris(e);
    }
    if (name == QLatin1String("getServers")) {
        // Only a running download has a server to speak of. Any other state is an error rather
        // than an empty list.
        if (e.State != TEntryState::Downloading) {
            error = {kFailed, QStringLiteral("No active download for GID#%1").arg(gid)};
            return QJsonValue();
        }
        const QString uri = UrlWithoutPassword(e.Url);
        return QJsonArray{QJsonObject{
            {QStringLiteral("index"), QStringLiteral("1")},
            {QStringLiteral("servers"), QJsonArray{QJsonObject{{QStringLiteral("uri"), uri},
                                                               {QStringLiteral("currentUri"), uri},
                                                               {QStringLiteral("downloadSpeed"),
                                                                Number(int64_t(e.Speed))}}}}}};
    }
    if (name == QLatin1String("getOption"))
        return OptionsOf(e);
    // Without an options object an empty one is passed: the answer is "OK" and nothing changes.
    if (name == QLatin1String("changeOption"))
        return ChangeOption(id, params.size() > 1 ? params[1].toObject() : QJsonObject(), error);
    if (name == QLatin1String("pause") || name == QLatin1String("forcePause")) {
        // Pausing what is already paused or has ended is an error, not a silent success. unpause
        // below is as strict and takes paused entries only.
        if (e.State != TEntryState::Waiting && e.State != TEntryState::Downloading) {
            error = {kFailed, QStringLiteral("GID#%1 cannot be paused now").arg(gid)};
            return QJsonValue();
        }
        FList.Pause(id);
        return gid;
    }
    if (name == QLatin1String("unpause")) {
        if (e.State != TEntryState::Paused) {
            error = {kFailed, QStringLiteral("GID#%1 cannot be unpaused now").arg(gid)};
            return QJsonValue();
        }
        FList.Resume(id);
        return gid;
    }
    if (name == QLatin1String("remove") || name == QLatin1String("forceRemove"))
        return Remove(id, error);
    if (name == QLatin1String("changePosition"))
        return ChangePosition(id, params, error);
    if (name == QLatin1String("changeUri"))
        return ChangeUri(id, params, error);
    // A name added to MethodNames without a branch above ends here, and only once its first
    // parameter has been resolved to a download.
    error = {kFailed, QStringLiteral("No such method: %1").arg(method)};
    return QJsonValue();
}

// Returns empty text when the folder may be used, otherwise the message for the client. It is more
// than a test: a missing folder below an allowed one is created on the way. That folder stays even
// if a later option of the same request is refused.
QString TAria2Rpc::FolderRefusal(const QString& given) const {
    if (!QDir::isAbsolutePath(given))
        return QStringLiteral("dir must be an absolute folder: %1").arg(given);
    // Takes out "." and ".." first, so that "/data/../etc" is judged as "/etc" and not by its
    // beginning.
    const QString dir = QDir::cleanPath(given);
    // The folder the list uses now is allowed as well, whether or not the rules name it.
    QStringList roots = FRules.Folders;
    roots << FList.Folder();
    // The part that is there already is judged with its links resolved; what is missing
    // below it is made, through no hidden folder.
    QString there = dir;
    // Climbs to the nearest ancestor that exists and keeps the names passed. If only "/data" is
    // there, "/data/a/b" ends with there at "/data" and missing as a, b. The root is its own
    // parent, which ends the loop when nothing on the path exists.
    QStringList missing;
    while (!QFileInfo(there).exists()) {
        const QString parent = QFileInfo(there).path();
        if (parent == there)
            break;
        missing.prepend(QFileInfo(there).fileName());
        there = parent;
    }
    const bool hidden = std::any_of(missing.begin(), missing.end(), [](const QString& p) {
        return p.startsWith(QLatin1Char('.'));
    });
    // EntryRefusal judges an entry, so a bare one with just the folder filled in is made for it.
    // It gets the existing part only, as there are no links to resolve in folders still to be
    // made.
    TDownloadEntry probe;
    probe.Folder = there;
    if (hidden || !QFileInfo(there).isDir() || !EntryRefusal(probe, roots).isEmpty())
        return QStringLiteral("dir is not a folder downloads may go to: %1").arg(given);
    // A folder made within one that is allowed is allowed.
    if (!missing.isEmpty() && !QDir().mkpath(dir))
        return QStringLiteral("dir cannot be made: %1").arg(given);
    return QString();
}

// Reads the options that addUri and addMetalink share. It stops at the first bad one with the
// error set and a partly filled, so callers must not use a after false. Both call it before they
// add anything, so a refused option leaves no download behind.
bool TAria2Rpc::ReadAddOptions(const QJsonObject& given, TAddOptions& a, TError& error) const {
    // 0 means not given and counts as 16 in the minimum at the end. A split of 5 alone gives 5, 64
    // alone gives 16, and 64 with 4 per server gives 4. With neither given, Connections keeps its
    // default.
    int split = 0, perServer = 0;
    for (auto it = given.begin(); it != given.end(); ++it) {
        const QString key = it.key();
        const QString text = OptionText(it.value());
        if (key == QLatin1String("dir")) {
            if (const QString why = FolderRefusal(text); !why.isEmpty()) {
                error = {kFailed, why};
                return false;
            }
            a.Folder = QDir::cleanPath(text);
        } else if (key == QLatin1String("out")) {
            // A bare name: "../x" or "a/b" would put the file elsewhere than dir.
            if (text.isEmpty() || text.contains(QLatin1Char('/')) || text == QLatin1String("..") ||
                text == QLatin1String(".") || text.startsWith(QLatin1Char('.')) ||
                text.contains(QChar(0))) {
                error = {kFailed, QStringLiteral("out must be a plain file name: %1").arg(text)};
                return false;
            }
            a.Options.Name = text;
        } else if (key == QLatin1String("header")) {
            // Clients send one header as a string and several as an array; a single value is
            // wrapped so that one loop serves both.
            const QJsonArray lines =
                it.value().isArray() ? it.value().toArray() : QJsonArray{it.value()};
            for (const QJsonValue& line : lines) {
                const QString h = line.toString();
                // A line break would let one option add further lines to the request, and a line
                // without a colon is no header.
                if (!h.contains(QLatin1Char(':')) || h.contains(QLatin1Char('\r')) ||
                    h.contains(QLatin1Char('\n'))) {
                    error = {kFailed, OptionProblem(key)};
                    return false;
                }
                a.Options.Headers << h;
            }
        } else if (key == QLatin1String("user-agent")) {
            a.Options.UserAgent = text;
        } else if (key == QLatin1String("referer")) {
            if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) {
                error = {kFailed, OptionProblem(key)};
                return false;
            }
            // "*" is aria2's word for the download's own address and not a value to send as it
            // stands.
            if (text != QLatin1String("*"))
                a.Options.Headers << QStringLiteral("Referer: ") + text;
        } else if (key == QLatin1String("max-download-limit")) {
            // 0 passes as a valid amount. The callers set a limit on the entry only when it is
            // above 0.
            a.Limit = Amount(text);
            if (a.Limit < 0) {
                error = {kFailed, OptionProblem(key)};
                return false;
            }
        } else if (key == QLatin1String("split") ||
                   key == QLatin1String("max-connection-per-server")) {
            bool ok = false;
            const int n = text.toInt(&ok);
            // A split above 16 is accepted and brought down at the end, while the same number per
            // server is an error.
            const int most = key == QLatin1String("split") ? 1024 : 16;
            if (!ok || n < 1 || n > most) {
                error = {kFailed, OptionProblem(key)};
                return false;
            }
            (key == QLatin1String("split") ? split : perServer) = n;
        } else if (key == QLatin1String("checksum")) {
            // The form is type=digits. Each hex digit holds 4 bits, so sha-256 needs 64 digits and
            // sha-512 needs 128. Without "=" the index is -1 and the test below refuses the text,
            // whatever the two halves hold.
            const int eq = text.indexOf(QLatin1Char('='));
            const QString type = text.left(eq).toLower();
            const QString hex = text.mid(eq + 1);
            const int length = type == QLatin1String("sha-256")   ? 64
                               : type == QLatin1String("sha-512") ? 128
                                                                  : 0;
            const bool isHex = std::all_of(hex.begin(), hex.end(), [](QChar c) {
                return c.isDigit() ||
                       (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
            });
            // A well-formed pair with another type, such as "md5=...", gets a message that names
            // the type. A wrong length or a stray character gets aria2's general words.
            if (eq < 0 || length == 0 || hex.size() != length || !isHex) {
                error = {kFailed, length == 0 && eq > 0
                                      ? QStringLiteral("checksum: only sha-256 and sha-512 are "
                                                       "checked, not %1")
                                            .arg(type)
                                      : OptionProblem(key)};
                return false;
            }
            // Type and digits are both kept in lower case, so "SHA-256=AB..." and "sha-256=ab..."
            // are stored alike.
            a.Options.Checksum = type + QLatin1Char('=') + hex.toLower();
        } else if (key == QLatin1String("pause")) {
            if (!BoolOption(text, &a.Paused)) {
                error = {kFailed, OptionProblem(key)};
                return false;
            }
        } else if (key == QLatin1String("all-proxy")) {
            // An empty value is no error: it leaves the entry without a proxy of its own.
            if (!text.isEmpty()) {
                const QUrl proxy = QUrl::fromUserInput(text);
                // port() is -1 where none is written, so a bare host name is refused instead of
                // being given a default port. What is kept is host and port alone, without the
                // scheme.
                if (!proxy.isValid() || proxy.host().isEmpty() || proxy.port() <= 0) {
                    error = {kFailed, OptionProblem(key)};
                    return false;
                }
                a.Options.Proxy = proxy.host() + QLatin1Char(':') + QString::number(proxy.port());
            }
        }
        // Any other option of aria2's is taken and has no effect here, as clients send many.
    }
    // Connections at once: split, held to max-connection-per-server where both are given.
    if (split > 0 || perServer > 0)
        a.Options.Connections =
            std::min({split > 0 ? split : 16, perServer > 0 ? perServer : 16, 16});
    return true;
}

// Adds one download, for the first address in the list. The options are read before the entry is
// made; its limit and its place follow afterwards, because both need the id that Add returns.
QJsonValue TAria2Rpc::AddUri(const QJsonArray& params, TError& error) {
    const QJsonArray uris = params.isEmpty() ? QJsonArray() : params.first().toArray();
    if (uris.isEmpty() || !uris.first().isString()) {
        error = {kFailed, QStringLiteral("URI is not provided.")};
        return QJsonValue();
    }
    TAddOptions a;
    if (!ReadAddOptions(params.size() > 1 ? params[1].toObject() : QJsonObject(), a, error))
        return QJsonValue();
    const TEntryOptions& options = a.Options;
    const QString& folder = a.Folder;
    const bool paused = a.Paused;
    const int64_t limit = a.Limit;
    QString why;
    const uint64_t id = FList.Add(uris.first().toString(), options, folder, paused, &why);
    // 0 is the list's refusal, with its reason in why, which goes to the client unchanged.
    if (id == 0) {
        error = {kFailed, why};
        return QJsonValue();
    }
    if (limit > 0)
        FList.SetEntryLimit(id, KiBOf(limit));
    if (params.size() > 2) { // a place in the waiting queue
        int64_t position = 0;
        // A position that is negative, no whole number or past the end is ignored without an
        // error, and the download stays where Add put it.
        if (IntegerOf(params[2], &position) && position >= 0) {
            // A position counts waiting and paused entries only, while MoveToRow takes a row of
            // the whole list. With the rows done, A, B, new, position 0 names A and so means row
            // 1.
            const std::vector<uint64_t> waiting = WaitingIds();
            if (size_t(position) < waiting.size() && waiting[size_t(position)] != id)
                FList.MoveToRow(id, FList.IndexOf(waiting[size_t(position)]));
        }
    }
    return GidText(FList.Find(id)->Gid);
}

// One document can describe several files, so the answer is an array of GIDs where addUri gives a
// single one.
QJsonValue TAria2Rpc::AddMetalink(const QJsonArray& params, TError& error) {
    const QByteArray text = params.isEmpty() ? QByteArray() : params.first().toString().toLatin1();
    // By default Qt skips characters that are not base64, and a damaged document would be decoded
    // into something else; this option makes it fail. The size limit below applies to the decoded
    // bytes.
    const QByteArray::FromBase64Result document =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!document || document.decoded.isEmpty() || document.decoded.size() > (16 << 20)) {
        error = {kFailed, QStringLiteral("metalink: not a base64 document of at most 16 MiB")};
        return QJsonValue();
    }
    TAddOptions a;
    if (!ReadAddOptions(params.size() > 1 ? params[1].toObject() : QJsonObject(), a, error))
        return QJsonValue();
    // The document came from no address: the options' credentials and lines go to no mirror.
    QString why;
    const std::vector<uint64_t> ids =
        FList.AddMetalink(document.decoded, QString(), a.Options, a.Folder, a.Paused, &why);
    if (ids.empty()) {
        error = {kFailed, QStringLiteral("metalink: %1").arg(why)};
        return QJsonValue();
    }
    QJsonArray gids;
    // The options are shared by all files of the document: each gets the full limit, not a part of
    // it.
    for (const uint64_t id : ids) {
        if (a.Limit > 0)
            FList.SetEntryLimit(id, KiBOf(a.Limit));
        gids.append(GidText(FList.Find(id)->Gid));
    }
    return gids;
}

QJsonArray TAria2Rpc::Uris(const TDownloadEntry& e) const {
    // Any state other than waiting or paused counts as used, so a finished or failed download
    // shows its address as used too.
    const bool used = e.State != TEntryState::Waiting && e.State != TEntryState::Paused;
    QJsonArray uris{QJsonObject{
        {QStringLiteral("uri"), UrlWithoutPassword(e.Url)},
        {QStringLiteral("status"), used ? QStringLiteral("used") : QStringLiteral("waiting")}}};
    for (const QString& mirror : e.Options.Metalink.Urls) // a Metalink's file: its other mirrors
        uris.append(QJsonObject{{QStringLiteral("uri"), UrlWithoutPassword(mirror)},
                                {QStringLiteral("status"), QStringLiteral("waiting")}});
    return uris;
}

// A download here is one file. Its index is "1", the same one that ChangeUri accepts.
QJsonArray TAria2Rpc::Files(const TDownloadEntry& e) const {
    // For a finished entry the bytes received are the length, so both figures agree whatever Size
    // holds. Otherwise a negative Size is told as 0.
    const int64_t total = e.State == TEntryState::Done ? e.Received : std::max<int64_t>(e.Size, 0);
    return QJsonArray{QJsonObject{{QStringLiteral("index"), QStringLiteral("1")},
                                  {QStringLiteral("path"), e.FilePath()},
                                  {QStringLiteral("length"), Number(total)},
                                  {QStringLiteral("completedLength"), Number(e.Received)},
                                  {QStringLiteral("selected"), QStringLiteral("true")},
                                  {QStringLiteral("uris"), Uris(e)}}};
}

// The one source for tellStatus, for the three lists and for the copy that Remove keeps, so a
// field added here shows in all of them.
QJsonObject TAria2Rpc::Status(const TDownloadEntry& e) const {
    QJsonObject s;
    const char* status = "waiting";
    switch (e.State) {
    case TEntryState::Waiting:
        status = "waiting";
        break;
    case TEntryState::Downloading:
        status = "active";
        break;
    case TEntryState::Paused:
        status = "paused";
        break;
    case TEntryState::Done:
    // A file that has since gone missing does not undo the download, so aria2's "complete" still
    // fits.
    case TEntryState::FileMissing:
        status = "complete";
        break;
    case TEntryState::Failed:
        status = "error";
        break;
    }
    const int64_t total = e.State == TEntryState::Done ? e.Received : std::max<int64_t>(e.Size, 0);
    // Held to the total when that is known, so a client never shows more than 100 percent. With a
    // total of 0 the received bytes are told as they are.
    const int64_t done = std::min(e.Received, total > 0 ? total : e.Received);
    // Rounds up, as the last piece may be short: 2621440 bytes, or 2.5 MiB, make 3 pieces. A total
    // of 0 makes none, and the bitfield is then left out.
    const int64_t pieces = (total + kPieceLength - 1) / kPieceLength;
    s[QStringLiteral("gid")] = GidText(e.Gid);
    s[QStringLiteral("status")] = QLatin1String(status);
    s[QStringLiteral("totalLength")] = Number(total);
    s[QStringLiteral("completedLength")] = Number(done);
    s[QStringLiteral("uploadLength")] = QStringLiteral("0");
    s[QStringLiteral("downloadSpeed")] =
        Number(e.State == TEntryState::Downloading ? int64_t(e.Speed) : 0);
    s[QStringLiteral("uploadSpeed")] = QStringLiteral("0");
    // An entry without a number of its own follows the list's. The figure told is this setting,
    // not a count of open connections.
    const int connections = e.Options.Connections > 0 ? e.Options.Connections : FList.Connections();
    s[QStringLiteral("connections")] =
        Number(e.State == TEntryState::Downloading ? std::max(connections, 1) : 0);
    s[QStringLiteral("numPieces")] = Number(pieces);
    s[QStringLiteral("pieceLength")] = Number(kPieceLength);
    if (pieces > 0) {
        // The bytes arrive in order: the pieces in full are the first ones.
        const int64_t full = done >= total ? pieces : done / kPieceLength;
        // One bit for each piece, the first in the highest bit, with unused bits at the end left
        // 0. Ten pieces of which three are full take two bytes and read "e000".
        QByteArray bits((pieces + 7) / 8, '\0');
        for (int64_t i = 0; i < full; ++i)
            bits[int(i / 8)] = char(uint8_t(bits[int(i / 8)]) | (0x80u >> (i % 8)));
        s[QStringLiteral("bitfield")] = QString::fromLatin1(bits.toHex());
    }
    s[QStringLiteral("dir")] = e.Folder;
    s[QStringLiteral("files")] = Files(e);
    if (e.State == TEntryState::Failed) {
        // 0 is aria2's code for success, so a failed entry gets at least 1 even if its result maps
        // to 0. A refused one is 1 without a look at its result.
        s[QStringLiteral("errorCode")] = Number(e.Refused ? 1 : std::max(ErrorCodeOf(e.Result), 1));
        s[QStringLiteral("errorMessage")] = e.Reason;
    } else if (e.State == TEntryState::Done || e.State == TEntryState::FileMissing) {
        s[QStringLiteral("errorCode")] = QStringLiteral("0");
        s[QStringLiteral("errorMessage")] = QString();
    }
    return s;
}

// A missing or empty list of keys means the whole status. A key the status does not have is
// skipped without an error.
QJsonObject TAria2Rpc::Filtered(const QJsonObject& status, const QJsonValue& keys) const {
    const QJsonArray wanted = keys.toArray();
    if (wanted.isEmpty())
        return status;
    QJsonObject out;
    for (const QJsonValue& k : wanted)
        if (const QString key = k.toString(); status.contains(key))
            out[key] = status.value(key);
    return out;
}

QJsonValue TAria2Rpc::TellList(const std::vector<QJsonObject>& all, const QJsonArray& params,
                               TError& error) const {
    int64_t offset = 0, num = 0;
    // Offset and number are both required, the keys after them are not. The offset may be
    // negative, the number may not.
    if (params.size() < 2 || !IntegerOf(params[0], &offset) || !IntegerOf(params[1], &num) ||
        num < 0) {
        error = {kFailed, QStringLiteral("Bad offset or number of downloads.")};
        return QJsonValue();
    }
    const QJsonValue keys = params.size() > 2 ? params[2] : QJsonValue();
    QJsonArray out;
    const int64_t size = int64_t(all.size());
    // With five downloads, offset 1 and number 2 give those at 1 and 2, while offset -1 and number
    // 2 give those at 4 and then 3. An offset outside the list on either side gives an empty
    // array.
    if (offset >= 0) {
        for (int64_t i = offset; i < size && i < offset + num; ++i)
            out.append(Filtered(all[size_t(i)], keys));
    } else {
        // From the end, in reverse order, as aria2 counts a negative offset.
        for (int64_t i = size + offset, n = 0; i >= 0 && i < size && n < num; --i, ++n)
            out.append(Filtered(all[size_t(i)], keys));
    }
    return out;
}

// The waiting queue in the order of the list, paused entries included. The positions of
// changePosition and addUri and the offsets of tellWaiting all count in it, so a change here
// shifts all three.
std::vector<uint64_t> TAria2Rpc::WaitingIds() const {
    std::vector<uint64_t> ids;
    for (const TDownloadEntry& e : FList.Entries())
        if (e.State == TEntryState::Waiting || e.State == TEntryState::Paused)
            ids.push_back(e.Id);
    return ids;
}

// Entries still in the list come first, in its order, followed by the removed ones in the order of
// their removal. The offsets of tellStopped count across both.
std::vector<QJsonObject> TAria2Rpc::Stopped() const {
    std::vector<QJsonObject> stopped;
    for (const TDownloadEntry& e : FList.Entries())
        if (!e.Unfinished())
            stopped.push_back(Status(e));
    stopped.insert(stopped.end(), FRemoved.begin(), FRemoved.end());
    return stopped;
}

QJsonObject TAria2Rpc::GlobalOptions() const {
    // The list has one setting for connections, so split and max-connection-per-server are told
    // with the same number. The speed limit is kept in KiB and goes out in bytes: 100 becomes
    // "102400".
    const int connections = FList.Connections();
    return QJsonObject{
        {QStringLiteral("dir"), FList.Folder()},
        {QStringLiteral("max-concurrent-downloads"), Number(FList.Jobs())},
        {QStringLiteral("max-overall-download-limit"), Number(FList.SpeedLimit() * 1024)},
        {QStringLiteral("split"), Number(connections)},
        {QStringLiteral("max-connection-per-server"), Number(connections)},
        {QStringLiteral("continue"), QStringLiteral("true")},
        {QStringLiteral("pause"), QStringLiteral("false")},
    };
}

// Tells the options in force for one download, the list's own connection number standing in where
// the entry has none. Empty texts are left out instead of being sent as empty strings.
QJsonObject TAria2Rpc::OptionsOf(const TDownloadEntry& e) const {
    const int connections = e.Options.Connections > 0 ? e.Options.Connections : FList.Connections();
    QJsonObject o{
        {QStringLiteral("dir"), e.Folder},
        {QStringLiteral("split"), Number(connections)},
        {QStringLiteral("max-connection-per-server"), Number(connections)},
        {QStringLiteral("max-download-limit"), Number(e.SpeedLimit * 1024)},
    };
    // A name the client asked for goes before the one recorded as the entry's file name.
    const QString out = !e.Options.Name.isEmpty() ? e.Options.Name : e.FileName;
    if (!out.isEmpty())
        o[QStringLiteral("out")] = out;
    if (!e.Options.UserAgent.isEmpty())
        o[QStringLiteral("user-agent")] = e.Options.UserAgent;
    if (!e.Options.Checksum.isEmpty())
        o[QStringLiteral("checksum")] = e.Options.Checksum;
    if (!e.Options.Proxy.isEmpty())
        o[QStringLiteral("all-proxy")] = e.Options.Proxy;
    return o;
}

QJsonValue TAria2Rpc::ChangeGlobalOption(const QJsonObject& options, TError& error) {
    // Everything is checked before anything changes.
    int jobs = -1;
    // -1 means not given. 0 is a limit a client may send, so limit is tested with >= 0 below,
    // while jobs starts at 1 and can be tested with > 0.
    int64_t limit = -1;
    QString folder;
    for (auto it = options.begin(); it != options.end(); ++it) {
        const QString text = OptionText(it.value());
        if (it.key() == QLatin1String("max-concurrent-downloads")) {
            bool ok = false;
            jobs = text.toInt(&ok);
            if (!ok || jobs < 1 || jobs > 16) {
                error = {kFailed, OptionProblem(it.key())};
                return QJsonValue();
            }
        } else if (it.key() == QLatin1String("max-overall-download-limit")) {
            limit = Amount(text);
            if (limit < 0) {
                error = {kFailed, OptionProblem(it.key())};
                return QJsonValue();
            }
        } else if (it.key() == QLatin1String("dir")) {
            if (const QString why = FolderRefusal(text); !why.isEmpty()) {
                error = {kFailed, why};
                return QJsonValue();
            }
            folder = QDir::cleanPath(text);
        }
    }
    if (jobs > 0)
        FList.SetJobs(jobs);
    if (limit >= 0)
        FList.SetSpeedLimit(KiBOf(limit));
    if (!folder.isEmpty()) {
        // The folder the list had stays one its entries may name.
        FRules.Folders << FList.Folder();
        // Must follow the line above: once the folder is set, Folder() no longer gives the old
        // one.
        FList.SetFolder(folder);
    }
    return QStringLiteral("OK");
}

// Of all options only the speed limit acts on a download already added; others are accepted
// without effect. Unlike in AddUri a limit of 0 is passed on, so a client can take back one it set
// before.
QJsonValue TAria2Rpc::ChangeOption(uint64_t id, const QJsonObject& options, TError& error) {
    for (auto it = options.begin(); it != options.end(); ++it)
        if (it.key() == QLatin1String("max-download-limit")) {
            const int64_t limit = Amount(OptionText(it.value()));
            if (limit < 0) {
                error = {kFailed, OptionProblem(it.key())};
                return QJsonValue();
            }
            FList.SetEntryLimit(id, KiBOf(limit));
        }
    return QStringLiteral("OK");
}

// Moves a download within the waiting queue and answers with its new place there. params still
// starts with the GID, already resolved to id, so the position is the second parameter and the
// mode the third.
QJsonValue TAria2Rpc::ChangePosition(uint64_t id, const QJsonArray& params, TError& error) {
    int64_t pos = 0;
    const QString how = params.size() > 2 ? params[2].toString() : QString();
    if (params.size() < 3 || !IntegerOf(params[1], &pos) ||
        (how != QLatin1String("POS_SET") && how != QLatin1String("POS_CUR") &&
         how != QLatin1String("POS_END"))) {
        error = {kFailed, QStringLiteral("Illegal argument.")};
        return QJsonValue();
    }
    const std::vector<uint64_t> waiting = WaitingIds();
    const auto at = std::find(waiting.begin(), waiting.end(), id);
    // A download that is running or has ended has no place in the queue to move from.
    if (at == waiting.end()) {
        error = {kFailed, QStringLiteral("GID#%1 not found in the waiting queue.")
                              .arg(GidText(FList.Find(id)->Gid))};
        return QJsonValue();
    }
    const int64_t now = at - waiting.begin();
    const int64_t last = int64_t(waiting.size()) - 1;
    // With four waiting and this one at place 1, POS_SET 0 gives 0, POS_CUR 1 gives 2, POS_END 0
    // gives 3 and POS_END -1 gives 2.
    int64_t target = how == QLatin1String("POS_SET")   ? pos
                     : how == QLatin1String("POS_CUR") ? now + pos
                                                       : last + pos;
    // A target beyond either end becomes that end instead of an error: POS_CUR 10 in a queue of
    // four gives 3. The clamp also keeps the index into waiting valid.
    target = std::clamp<int64_t>(target, 0, last);
    if (target != now)
        FList.MoveToRow(id, FList.IndexOf(waiting[size_t(target)]));
    // A JSON number, as aria2 gives it here, and not a string as in the status objects.
    return int(target);
}

// Takes the GID, the file's index, the addresses to delete and those to add. An entry has one
// address of its own, so of the added ones only the first is used, and it replaces the present
// one.
QJsonValue TAria2Rpc::ChangeUri(uint64_t id, const QJsonArray& params, TError& error) {
    int64_t index = 0;
    if (params.size() < 4 || !IntegerOf(params[1], &index) || !params[2].isArray() ||
        !params[3].isArray()) {
        error = {kFailed, QStringLiteral("Illegal argument.")};
        return QJsonValue();
    }
    if (index != 1) {
        error = {kFailed, QStringLiteral("fileIndex is out of range")};
        return QJsonValue();
    }
    const TDownloadEntry& e = *FList.Find(id);
    int deleted = 0;
    // Both forms are compared because getUris tells the address as UrlWithoutPassword gives it,
    // and a client sends back the text it was shown.
    for (const QJsonValue& uri : params[2].toArray())
        if (uri.toString() == e.Url || uri.toString() == UrlWithoutPassword(e.Url))
            ++deleted;
    const QJsonArray added = params[3].toArray();
    if (added.isEmpty())
        return QJsonArray{deleted, 0};
    const QString url = added.first().toString();
    // Checked before the download is paused, so a refused address does not interrupt a running
    // one.
    if (const QString why = AddressRefusal(url); !why.isEmpty()) {
        error = {kFailed, why};
        return QJsonValue();
    }
    // A fresh link to the same file: a running download stops, takes it and resumes its
    // file from where it is.
    const bool downloading = e.State == TEntryState::Downloading;
    if (downloading)
        FList.Pause(id);
    if (!FList.SetUrl(id, url)) {
        error = {kFailed,
                 QStringLiteral("GID#%1 cannot take another address now").arg(GidText(e.Gid))};
        return QJsonValue();
    }
    // Only what was running is started again; a paused download waits for its own unpause.
    if (downloading)
        FList.Resume(id);
    return QJsonArray{deleted, 1};
}

// Takes an unfinished download out of the list and keeps its last status. Ended ones are refused
// here, as removeDownloadResult is the call for those.
QJsonValue TAria2Rpc::Remove(uint64_t id, TError& error) {
    const TDownloadEntry& e = *FList.Find(id);
    const QString gid = GidText(e.Gid);
    if (!e.Unfinished()) {
        error = {kFailed, QStringLiteral("Active Download not found for GID#%1").arg(gid)};
        return QJsonValue();
    }
    // The copy has to be made while the entry exists: e refers into the list and must not be read
    // after FList.Remove below. The fields that described a live download are then overwritten.
    QJsonObject was = Status(e);
    was[QStringLiteral("status")] = QStringLiteral("removed");
    was[QStringLiteral("downloadSpeed")] = QStringLiteral("0");
    was[QStringLiteral("connections")] = QStringLiteral("0");
    was[QStringLiteral("errorCode")] = QStringLiteral("31");
    was[QStringLiteral("errorMessage")] = QString();
    // Stays here for tellStatus and tellStopped until purgeDownloadResult or removeDownloadResult
    // takes it out.
    FRemoved.push_back(was);
    // Its partial file stays with its mark, as aria2 keeps its own.
    FList.Remove(id, false);
    return gid;
}

// Looks among the removed downloads first, since the list no longer knows their GIDs, and only
// then in the list itself.
QJsonValue TAria2Rpc::RemoveResult(const QString& gidText, TError& error) {
    for (auto it = FRemoved.begin(); it != FRemoved.end(); ++it)
        if (it->value(QStringLiteral("gid")).toString() == gidText) {
            // Erasing makes the iterator invalid, so the method returns at once instead of going
            // on with the loop.
            FRemoved.erase(it);
            return QStringLiteral("OK");
        }
    const uint64_t id = IdOf(gidText, error);
    if (id == 0)
        return QJsonValue();
    // A download that has not ended has no result to drop; it must go through aria2.remove first.
    if (FList.Find(id)->Unfinished()) {
        error = {kFailed,
                 QStringLiteral("Could not remove download result of GID#%1").arg(gidText)};
        return QJsonValue();
    }
    FList.Remove(id, false);
    return QStringLiteral("OK");
}

// The message has no id, which in JSON-RPC marks a notification that expects no reply. Its params
// are an array with one object, as aria2 sends them, and the text goes to whatever is connected to
// Notify.
void TAria2Rpc::Tell(const char* method, uint64_t gid) {
    QJsonObject n{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("method"), QLatin1String(method)},
        {QStringLiteral("params"), QJsonArray{QJsonObject{{QStringLiteral("gid"), GidText(gid)}}}}};
    emit Notify(QJsonDocument(n).toJson(QJsonDocument::Compact));
}
