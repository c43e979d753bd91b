#!/usr/bin/env python3
"""A JSON-RPC client of aria2's methods for the benchmark: N addUri calls (paused, so that
nothing is fetched), then a tellStatus of each, over HTTP POST, a new connection a call as
the simplest clients make them; checks every answer.

Usage: rpc_client.py PORT SECRET N
"""
import http.client
import json
import sys


def call(port, method, params):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    body = json.dumps({"jsonrpc": "2.0", "id": "b", "method": method, "params": params})
    connection.request("POST", "/jsonrpc", body, {"Content-Type": "application/json"})
    answer = json.loads(connection.getresponse().read())
    connection.close()
    if "result" not in answer:
        sys.exit("%s: %s" % (method, answer))
    return answer["result"]


def main():
    port, secret, count = int(sys.argv[1]), "token:" + sys.argv[2], int(sys.argv[3])
    gids = [call(port, "aria2.addUri", [secret, ["http://127.0.0.1:9/f%d.bin" % i],
                                        {"pause": "true", "out": "f%d.bin" % i}])
            for i in range(count)]
    for gid in gids:
        if call(port, "aria2.tellStatus", [secret, gid, ["gid", "status"]])["status"] != "paused":
            sys.exit("%s is not paused" % gid)


if __name__ == "__main__":
    main()
