// A session as aria2.js users write it, against any aria2 JSON-RPC endpoint: over HTTP, or
// over a WebSocket with its notifications. Prints one JSON object: what each step answered
// (statuses, key sets, gids' form), for the test to compare and check.
//
// Usage: node aria2_session.js PORT SECRET http|ws URL_WHOLE URL_SLOW FOLDER
"use strict";

const Aria2 = require("aria2");

const [port, secret, transport, whole, slow, folder] = process.argv.slice(2);

function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function until(what, test, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await what();
    if (test(value)) return value;
    if (Date.now() > end) throw new Error("waited too long; last " + JSON.stringify(value));
    await wait(50);
  }
}

async function main() {
  const aria2 = new Aria2({ host: "127.0.0.1", port: Number(port), secure: false, secret, path: "/jsonrpc" });
  const told = [];
  const out = { transport };
  if (transport === "ws") {
    await aria2.open();
    for (const n of ["onDownloadStart", "onDownloadPause", "onDownloadComplete", "onDownloadStop"])
      aria2.on(n, ([event]) => told.push([n, event.gid]));
  }
  const version = await aria2.call("getVersion");
  out.versionKeys = Object.keys(version).sort();

  // A whole file, saved.
  const gid = await aria2.call("addUri", [whole], { dir: folder, out: "whole.bin" });
  out.gidForm = /^[0-9a-f]{16}$/.test(gid);
  const done = await until(() => aria2.call("tellStatus", gid), (s) => s.status === "complete");
  out.completeKeys = Object.keys(done).sort();
  out.complete = { status: done.status, totalLength: done.totalLength,
                   completedLength: done.completedLength, errorCode: done.errorCode,
                   path: done.files[0].path, index: done.files[0].index,
                   uriStatus: done.files[0].uris[0].status };

  // A slow one, paused, unpaused, then removed.
  const slowGid = await aria2.call("addUri", [slow], { dir: folder, out: "slow.bin" });
  await until(() => aria2.call("tellStatus", slowGid, ["status", "completedLength"]),
              (s) => s.status === "active" && Number(s.completedLength) > 0);
  const [active] = await aria2.call("tellActive", ["gid", "status"]);
  out.active = active ? active.status : null;
  await aria2.call("pause", slowGid);
  const paused = await until(() => aria2.call("tellStatus", slowGid, ["status"]),
                             (s) => s.status === "paused");
  out.paused = paused.status;
  out.waiting = (await aria2.call("tellWaiting", 0, 10, ["status"])).map((s) => s.status);
  await aria2.call("unpause", slowGid);
  out.unpaused = (await until(() => aria2.call("tellStatus", slowGid, ["status"]),
                              (s) => s.status === "active" || s.status === "waiting")).status;
  await aria2.call("remove", slowGid);
  out.removed = (await until(() => aria2.call("tellStatus", slowGid, ["status"]),
                             (s) => s.status === "removed")).status;

  // A batch, as aria2.js sends it, and a multicall with a wrong secret inside.
  const [stat, files] = await Promise.all(await aria2.batch([["getGlobalStat"], ["getFiles", gid]]));
  out.statKeys = Object.keys(stat).sort();
  out.filesLength = files[0].length;
  const multi = await aria2.multicall([["tellStatus", gid, ["status"]], ["getUris", gid]]);
  out.multi = multi.map((r) => (Array.isArray(r) ? "result" : "error"));
  out.stopped = (await aria2.call("tellStopped", 0, 10, ["status"])).map((s) => s.status).sort();

  // Unknown method, unknown gid: aria2's error shapes.
  out.errors = [];
  for (const [method, args] of [["nosuch", []], ["tellStatus", ["0000000000000001"]]]) {
    try {
      await aria2.call(method, ...args);
      out.errors.push("none");
    } catch (e) {
      out.errors.push(e.code);
    }
  }
  await aria2.call("removeDownloadResult", gid);
  if (transport === "ws") {
    await wait(300);
    out.told = [...new Set(told.filter(([, g]) => g === gid || g === slowGid)
      .map(([n, g]) => n + (g === gid ? ":whole" : ":slow")))].sort();
    await aria2.close();
  }
  process.stdout.write(JSON.stringify(out) + "\n");
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + "\n");
  process.exit(1);
});
