#!/usr/bin/env python3
"""Measures velodrop-get and the main window against curl, wget and aria2c.

Starts nginx on a free port of 127.0.0.1 with its own configuration and root under a
temporary folder, makes the test files, runs every tool in turns (the previous output deleted
and the disk synced first, outside the timing), and prints medians and ratios to curl: wall,
user and system time and peak memory.

Then many files: 1,000 of 10 KB with 16 and with one download at once, 100 behind 50 ms of
latency (a scripted server; curl with --parallel-immediate), 200 of 1 MB with four and with one
at once (curl -Z, and aria2c besides), 200 of 10 KB into a folder of 5,000 marked files (a
first run there, and one after another run there, which kept the index of its marks) against
an empty one, and 32 MiB at a limited rate. Files are saved into a folder on the disk and,
where /dev/shm is a memory file system (tmpfs), into one there too.

Then the start-up: one 10 KB file, each process's whole life (velodrop-get, curl, wget and the
least libcurl program), beside the least a program on Qt Core and libcurl takes to start and
end (bench/least_start.cpp) and both tools' --version; each figure the median of many runs.

Then one file over several connections: 1 GiB from a server block that holds each connection
to 25 MB a second (velodrop-get -x 8 and aria2c -x 8 -s 8; -x 1 on 128 MiB of it for the speed
of one connection), and the same from the scripted server with all eight connections fast and
with one of them at 1 MB a second (at most three rounds).

Then one file of a Metalink document from three mirrors (the scripted server on 127.0.0.1, .2
and .3, each answer at most 25 MB a second), velodrop-get against aria2c with the same
document, three connections each (at most three rounds; no twins: an earlier build may read no
such document).

Beside the downloads stand their floors: dd, cp and fallocate then dd copying the file from
the page cache, and the bench's least libcurl program (bench/least_get.cpp: a multi handle and
a writer thread, nothing else) doing the same downloads. aria2c syncs each file it saves (its
rows say so); velodrop-get syncs only with --fsync.

Every row checks what it timed: the files it had to save, their sizes, and the SHA-256 of one
against its source; a wrong output fails the run.

Then the memory of many such downloads at once: 16 files of 128 MiB from that server block,
16 at once with 16 and with 4 connections each, into tmpfs where there is one.

Then 1,000 files of 10 KB over TLS with HTTP/2 against curl --http2 -Z, with the connections
each opened.

Then the list of downloads: 100,000 entries opened and 500 pages painted, and 16 files of 64 MiB
at once in the list against velodrop-get -j 16 doing the same work (one connection a file,
each synced) and with its defaults (the probe timer's gaps in the list's row).

With --against EARLIER_BUILD_DIR every row that runs a program of this build runs once more
with that build's in the same rounds, and each table is followed by the two side by side
(A: this build, B: the earlier one), each ratio A/B the median of the rounds' own ratios.

Usage: bench/run.py BUILD_DIR [--rounds N] [--sizes 64M,2G]
                    [--only files,start,many,tls,pieces,mirrors,budget,manager,rpc]
                    [--against DIR]
                    [--out FILE]
"""
import argparse
import hashlib
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "servers"))
from serving import pattern  # noqa: E402  (the scripted server's bodies)

NGINX_CONF = """
worker_processes 1;
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path {tmp}/body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
    types {{ application/octet-stream bin; }}
    server {{
        listen 127.0.0.1:{port};
        root {tmp}/www;
    }}
    # Each connection at most 25 MB a second, as many servers and networks cap them.
    server {{
        listen 127.0.0.1:{limited};
        root {tmp}/www;
        limit_rate 25000000;
    }}
    # TLS with HTTP/2; each request's connection number is logged, to count connections.
    log_format connection '$connection';
    server {{
        listen 127.0.0.1:{tls} ssl http2;
        ssl_certificate {tmp}/cert.pem;
        ssl_certificate_key {tmp}/key.pem;
        access_log {tmp}/tls-connections.log connection;
        root {tmp}/www;
    }}
    # TLS with HTTP/1.1 only.
    server {{
        listen 127.0.0.1:{tls11} ssl;
        ssl_certificate {tmp}/cert.pem;
        ssl_certificate_key {tmp}/key.pem;
        access_log {tmp}/tls-connections.log connection;
        root {tmp}/www;
    }}
}}
"""


HEADER = """# Benchmarks

Made by `bench/run` ({cores} cores, loopback, nginx serving random files from a temporary
folder), medians of {rounds} rounds, the rows' order rotated each round; peak memory is the largest maximum resident set of
the rounds. Every row times a whole process; the window's row also gives the transfer time the
window measures itself and the gaps between ticks of a 10 ms probe timer during the transfer.
"file" is a folder on the disk ({disk}), "tmpfs" one on a memory file system (/dev/shm).
Every server is one host: velodrop-get's rows run with `--parallel-max-host 0`, as curl and
aria2c open as many connections to it as they are told.
{against}
"""


# This build's folder and the earlier one's, with --against.
AGAINST = {}

# Every server of the bench is one host, and curl and aria2c open as many connections to it
# as they are told: velodrop-get's rows lift its cap of connections to one host too. An
# earlier build without the cap runs its twins without the option.
UNCAPPED = ["--parallel-max-host", "0"]


def with_twins(rows, tool_at):
    """The rows, and with --against after them a twin of each row that runs a program of this
    build, the earlier build's in its place ("(before)" after its tool); answers the rows and
    {twin's index: its row's index}. The twins run in the same rounds as the rows."""
    if not AGAINST:
        return rows, {}
    # The least libcurl program is a floor, the same for both builds: it has no twin.
    def ours(x):
        return isinstance(x, list) and any(isinstance(c, str) and c.startswith(AGAINST["this"])
                                           and not c.endswith(("/least-get", "/least-start"))
                                           for c in x)
    twins, pairs = [], {}
    for i, row in enumerate(rows):
        if not any(ours(x) for x in row):
            continue
        twin = tuple(x + " (before)" if k == tool_at else
                     before_command([c.replace(AGAINST["this"], AGAINST["before"], 1)
                                     if isinstance(c, str) else c for c in x])
                     if isinstance(x, list) else x
                     for k, x in enumerate(row))
        pairs[len(rows) + len(twins)] = i
        twins.append(twin)
    return rows + twins, pairs


def before_command(command):
    """The command for the earlier build: without the options it does not know."""
    if AGAINST.get("capless") and command[1:3] == UNCAPPED:
        return command[:1] + command[3:]
    return command


def against_lines(pairs, results, name_of):
    """This build's rows beside the earlier build's: medians, and the medians of the rounds'
    ratios A/B."""
    if not pairs:
        return []
    lines = ["", "| work | tool | wall s A | wall s B (before) | A/B wall | A/B cpu | "
             "A/B peak |", "|---|---|---|---|---|---|---|"]
    for twin, i in pairs.items():
        a, b = results[i], results[twin]
        wall_a = statistics.median(r[0] for r in a)
        wall_b = statistics.median(r[0] for r in b)
        # Each ratio is the median of the rounds' own ratios: both ran in the same round, so
        # a slow phase of the machine moves both and not the ratio.
        rounds = list(zip(a, b))
        wall = statistics.median(x[0] / y[0] for x, y in rounds if y[0] > 0)
        cpus = [(x[1] + x[2]) / (y[1] + y[2]) for x, y in rounds if y[1] + y[2] > 0]
        peak_a, peak_b = max(r[3] for r in a), max(r[3] for r in b)
        lines.append("| %s | %s | %.3f | %.3f | %.2f | %s | %.2f |"
                     % (*name_of(i), wall_a, wall_b, wall,
                        "%.2f" % statistics.median(cpus) if cpus else "-", peak_a / peak_b))
    return lines


def in_turns(count, round_number):
    """The order of the rows in a round, rotated by one each round (and reversed in every
    other), so that no row always runs first or always follows the same row."""
    order = list(range(count))
    shift = round_number % count if count else 0
    order = order[shift:] + order[:shift]
    return order if (round_number // max(count, 1)) % 2 == 0 else order[::-1]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    return int(text[:-1]) * units[text[-1]] if text[-1] in units else int(text)


def timed(command, env=None, output=None):
    """Runs the command under /usr/bin/time -v, the whole process; answers wall, user, sys
    seconds and peak KiB. With output (a list), the command's standard output is added to it."""
    start = time.monotonic()
    result = subprocess.run(["/usr/bin/time", "-v"] + command,
                            stdout=subprocess.PIPE if output is not None else subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, env=env)
    wall = time.monotonic() - start
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (command[0], result.stderr[-500:]))
    if output is not None:
        output.append(result.stdout)
    user = float(re.search(r"User time \(seconds\): ([\d.]+)", result.stderr).group(1))
    system = float(re.search(r"System time \(seconds\): ([\d.]+)", result.stderr).group(1))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    return wall, user, system, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", default="64M,2G")
    parser.add_argument("--only",
                        default="files,start,many,tls,pieces,mirrors,budget,manager,rpc")
    parser.add_argument("--against", default=None)
    parser.add_argument("--against-name", default="an earlier commit")
    parser.add_argument("--out", default=None)
    args = parser.parse_args()
    parts = set(args.only.split(","))
    build = os.path.abspath(args.build)
    if args.against:
        before = os.path.abspath(args.against)
        usage = subprocess.run([os.path.join(before, "tools/velodrop-get/velodrop-get"), "--help"],
                               capture_output=True, text=True).stdout
        AGAINST.update({"this": build, "before": before,
                        "capless": UNCAPPED[0] not in usage})
    get = os.path.join(build, "tools/velodrop-get/velodrop-get")
    window = os.path.join(build, "bench/window-bench")
    downloads = os.path.join(build, "bench/downloads-bench")
    for tool in ("nginx", "curl", "wget", "aria2c"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            sys.exit("bench: %s is missing; run scripts/setup" % tool)

    tmp = tempfile.mkdtemp(prefix="velodrop-bench-")
    os.chmod(tmp, 0o755)
    www = os.path.join(tmp, "www")
    out = os.path.join(tmp, "out")
    os.makedirs(www)
    os.makedirs(out)
    memory = memory_folder()
    port = free_port()
    limited = free_port()
    tls = free_port()
    tls11 = free_port()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", os.path.join(tmp, "key.pem"), "-out",
                    os.path.join(tmp, "cert.pem"), "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    with open(os.path.join(tmp, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(tmp=tmp, port=port, limited=limited, tls=tls, tls11=tls11))
    sizes = [s.strip() for s in args.sizes.split(",")]
    made = sizes + (["1G", "128M"] if parts & {"pieces", "budget"} else [])
    if "manager" in parts:
        made.append("64M")
    for s in dict.fromkeys(made):
        with open(os.path.join(www, "file-%s.bin" % s), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(parse_size(s) >> 20):
                f.write(block)
        os.chmod(os.path.join(www, "file-%s.bin" % s), 0o644)
    os.chmod(www, 0o755)
    nginx_bin = shutil.which("nginx") or "/usr/sbin/nginx"
    nginx = subprocess.Popen([nginx_bin, "-c", os.path.join(tmp, "nginx.conf"), "-p", tmp],
                             stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
                break
            except OSError:
                time.sleep(0.05)
        lines = []
        if "files" in parts:
            lines += run_all(args, get, window, sizes, port, out, memory, www) + [""]
        if "start" in parts:
            lines += run_start(args, get, port, out, www) + [""]
        if "many" in parts:
            lines += run_many(args, get, port, out, memory, www, tmp) + [""]
        if "tls" in parts:
            lines += run_tls(args, get, tls, tls11, out, www, tmp) + [""]
        if "pieces" in parts:
            lines += run_pieces(args, get, port, limited, out, www) + [""]
        if "mirrors" in parts:
            lines += run_mirrors(args, get, out, tmp) + [""]
        if "budget" in parts:
            lines += run_budget(args, get, limited, out, memory, www) + [""]
        if "manager" in parts:
            lines += run_manager(args, get, downloads, port, out, www) + [""]
        if "rpc" in parts:
            lines += run_rpc(args, build, tmp)
    finally:
        nginx.terminate()
        nginx.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)
        if memory:
            shutil.rmtree(memory, ignore_errors=True)
    text = "\n".join(lines).rstrip("\n") + "\n"
    print(text, end="")
    if args.out:
        with open(args.out, "w") as f:
            against = ("Each table is followed by this build (A) beside the build of `%s` (B), "
                       "run in the same rounds.\n" % args.against_name) if args.against else ""
            f.write(HEADER.format(cores=os.cpu_count(), rounds=args.rounds,
                                  disk=file_system_of(out), against=against) + text)


def memory_folder():
    """A new folder on /dev/shm when that is a memory file system, else None."""
    try:
        with open("/proc/mounts") as f:
            mounts = [line.split() for line in f]
    except OSError:
        return None
    if not any(m[1] == "/dev/shm" and m[2] == "tmpfs" for m in mounts if len(m) > 2):
        return None
    folder = tempfile.mkdtemp(prefix="velodrop-bench-", dir="/dev/shm")
    os.chmod(folder, 0o755)
    return folder


def file_system_of(path):
    """The type of the file system that holds path, from /proc/mounts."""
    best, kind = "", "?"
    with open("/proc/mounts") as f:
        for m in (line.split() for line in f):
            if len(m) > 2 and path.startswith(m[1]) and len(m[1]) > len(best):
                best, kind = m[1], m[2]
    return kind


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def least_of(get):
    """The bench's least libcurl program, beside the build's velodrop-get."""
    return os.path.join(os.path.dirname(get), "..", "..", "bench", "least-get")


def run_all(args, get, window, sizes, port, out, memory, www):
    least = least_of(get)
    lines = ["| size | tool | target | wall s | user s | sys s | peak MiB | wall / curl |",
             "|---|---|---|---|---|---|---|---|"]
    notes = []
    before = []
    for s in sizes:
        name = "file-%s.bin" % s
        url = "http://127.0.0.1:%d/%s" % (port, name)
        target = os.path.join(out, name)
        source = os.path.join(www, name)
        checksum = "sha-256=" + sha256_of(source)  # also leaves the source in the page cache
        cases = [
            ("velodrop-get", "file", [get, *UNCAPPED, "-q", "-d", out, url], None),
            # Synced before it is called saved, as the window's download is.
            ("velodrop-get --fsync", "file", [get, *UNCAPPED, "-q", "--fsync", "-d", out, url], None),
            ("curl", "file", ["curl", "-s", "-o", target, url], None),
            ("wget", "file", ["wget", "-q", "-O", target, url], None),
            ("aria2c -x1 (syncs the file)", "file", ["aria2c", "-q", "-x1", "--allow-overwrite=true",
                                   "--file-allocation=none", "-d", out, "-o", name, url], None),
            ("aria2c -x8 (syncs the file)", "file", ["aria2c", "-q", "-x8", "-s8", "--allow-overwrite=true",
                                   "--file-allocation=none", "-d", out, "-o", name, url], None),
            ("velodrop-get", "/dev/null", [get, *UNCAPPED, "-q", "-o", "-", url], "null"),
            ("curl", "/dev/null", ["curl", "-s", "-o", "/dev/null", url], None),
            ("wget", "/dev/null", ["wget", "-q", "-O", "/dev/null", url], None),
            # A verified download: the digest checked against the saved file. "curl" stands
            # for curl followed by the fastest hasher here (OpenSSL's, with the processor's
            # SHA instructions); that hasher alone on the source from the page cache is the
            # least any verified download can take.
            ("velodrop-get --checksum", "verified",
             [get, *UNCAPPED, "-q", "-d", out, "--checksum", checksum, url], None),
            ("curl", "verified",
             ["sh", "-c", 'curl -s -o "$1" "$2" && openssl dgst -sha256 "$1"', "sh", target,
              url], None),
            ("openssl dgst -sha256", "page cache", ["openssl", "dgst", "-sha256", source], None),
        ]
        if os.path.exists(window):
            cases.append(("window", "file", [window, url, out], None))
        # The least any download into a folder can take: the file copied there from the
        # page cache, with no network, in blocks as large as velodrop-get writes; by cp; and
        # into room asked for first, as velodrop-get does. The least libcurl program of the
        # bench (a writer thread, nothing else) is the floor of a download over HTTP.
        cases += [
            ("dd bs=256K", "file", ["dd", "if=" + source, "of=" + target, "bs=256K",
                                    "status=none"], None),
            ("cp", "file", ["cp", source, target], None),
            ("fallocate, then dd conv=notrunc", "file",
             ["sh", "-c", 'fallocate -l "$(stat -c %s "$1")" "$2" && '
              'exec dd if="$1" of="$2" bs=256K conv=notrunc status=none', "sh", source, target],
             None),
            ("least libcurl program", "file", [least, "-o", target, url], None),
        ]
        if memory:
            in_memory = os.path.join(memory, name)
            cases += [
                ("velodrop-get", "tmpfs", [get, *UNCAPPED, "-q", "-d", memory, url], None),
                ("curl", "tmpfs", ["curl", "-s", "-o", in_memory, url], None),
                ("dd bs=256K", "tmpfs", ["dd", "if=" + source, "of=" + in_memory, "bs=256K",
                                         "status=none"], None),
                ("least libcurl program", "tmpfs", [least, "-o", in_memory, url], None),
            ]
        count = len(cases)
        cases, pairs = with_twins(cases, 0)
        results = {i: [] for i in range(len(cases))}
        extra = {}
        for r in range(args.rounds):
            for i in in_turns(len(cases), r):
                tool, where, command, _ = cases[i]
                for saved in (target, memory and os.path.join(memory, name)):
                    if saved and os.path.exists(saved):
                        os.remove(saved)
                # Every row starts on a quiet disk: the writes of the row before are out.
                os.sync()
                if tool.startswith("window"):
                    # Timed as a whole process like every other row (start with the URL,
                    # download, exit); its own transfer time and probe gaps go in the label.
                    printed = []
                    results[i].append(timed(command, dict(os.environ,
                                                          QT_QPA_PLATFORM="offscreen"), printed))
                    m = re.search(r"wall ([\d.]+) gap99 ([\d.]+) gapmax ([\d.]+)", printed[0])
                    extra.setdefault(i, []).append((float(m.group(2)), float(m.group(3)),
                                                    float(m.group(1))))
                else:
                    results[i].append(timed(command))
                # A figure counts only for the work done: the whole file, by its digest once.
                saved = {"file": target, "verified": target, "tmpfs":
                         memory and os.path.join(memory, name)}.get(where)
                if saved:
                    if not os.path.exists(saved) or os.path.getsize(saved) != os.path.getsize(
                            source):
                        raise RuntimeError("%s (%s) saved no whole file" % (tool, where))
                    if len(results[i]) == 1 and sha256_of(saved) != checksum[len("sha-256="):]:
                        raise RuntimeError("%s (%s) saved a wrong file" % (tool, where))
        curl_wall = {}
        for i, (tool, where, _, _) in enumerate(cases):
            if tool == "curl":
                curl_wall[where] = statistics.median(r[0] for r in results[i])
        for i, (tool, where, _, _) in enumerate(cases[:count]):
            wall = statistics.median(r[0] for r in results[i])
            user = statistics.median(r[1] for r in results[i])
            system = statistics.median(r[2] for r in results[i])
            peak = max(r[3] for r in results[i]) / 1024.0
            ratio = wall / curl_wall.get(where, wall)
            # The window's file is synced to the disk before it is called saved.
            label = "window, synced" if tool == "window" else tool
            if i in extra:
                gap99 = statistics.median(e[0] for e in extra[i])
                gapmax = max(e[1] for e in extra[i])
                inner = statistics.median(e[2] for e in extra[i])
                label += " (transfer %.3f s inside; probe gap p99 %.1f ms, max %.1f ms)" % (
                    inner, gap99, gapmax)
            if tool == "curl" and where == "verified":
                label = "curl, then openssl dgst -sha256"
            lines.append("| %s | %s | %s | %.3f | %.3f | %.3f | %.1f | %.2fx |"
                         % (s, label, where, wall, user, system, peak, ratio))
        walls = {(tool, where): statistics.median(r[0] for r in results[i])
                 for i, (tool, where, _, _) in enumerate(cases)}
        notes.append("- %s: velodrop-get --checksum takes %.2fx the time of openssl dgst -sha256 "
                     "alone and %.2fx that of curl, then openssl dgst -sha256."
                     % (s, walls[("velodrop-get --checksum", "verified")]
                        / walls[("openssl dgst -sha256", "page cache")],
                        walls[("velodrop-get --checksum", "verified")]
                        / walls[("curl", "verified")]))
        if ("window", "file") in walls:
            notes.append("- %s: the window (synced) takes %.2fx the time of velodrop-get --fsync."
                         % (s, walls[("window", "file")] / walls[("velodrop-get --fsync", "file")]))
        for where in ("file", "tmpfs"):
            if ("velodrop-get", where) in walls:
                floors = [f for f in ("dd bs=256K", "cp", "fallocate, then dd conv=notrunc",
                                      "least libcurl program") if (f, where) in walls]
                notes.append("- %s into %s: velodrop-get takes %s; curl %s." % (
                    s, where, ", ".join("%.2fx %s" % (walls[("velodrop-get", where)]
                                                      / walls[(f, where)], f) for f in floors),
                    ", ".join("%.2fx %s" % (walls[("curl", where)] / walls[(f, where)], f)
                              for f in floors)))
        table = against_lines(pairs, results, lambda i: (s + ", " + cases[i][1], cases[i][0]))
        before += table if not before else table[3:]  # one table for all sizes
    return lines + [""] + notes + before


def timed_finely(command):
    """As timed, for a short process: its times as the kernel accounts them, to the
    microsecond (/usr/bin/time prints hundredths of a second), with /usr/bin/time's small
    share in every row alike; the peak as /usr/bin/time saw it (a child of this script would
    count the script's own memory)."""
    start = time.monotonic()
    process = subprocess.Popen(["/usr/bin/time", "-f", "peak %M"] + command,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    error = process.stderr.read()
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError("%s failed: %s" % (command[0], error[-500:]))
    peak = int(re.findall(r"peak (\d+)", error)[-1])
    return wall, usage.ru_utime, usage.ru_stime, peak


def run_start(args, get, port, out, www):
    """A process's whole life for one small file, and for no work at all, beside the least a
    program on the same libraries takes; each round's figure the median of many runs."""
    least = least_of(get)
    least_start = os.path.join(os.path.dirname(least), "least-start")
    name = "start-10K.bin"
    source = os.path.join(www, name)
    with open(source, "wb") as f:
        f.write(os.urandom(10 << 10))
    os.chmod(source, 0o644)
    url = "http://127.0.0.1:%d/%s" % (port, name)
    target = os.path.join(out, name)
    cases = [
        ("velodrop-get", "one 10 KB file", [get, *UNCAPPED, "-q", "-d", out, url], True),
        ("curl", "one 10 KB file", ["curl", "-s", "-o", target, url], True),
        ("wget", "one 10 KB file", ["wget", "-q", "-O", target, url], True),
        ("least libcurl program", "one 10 KB file", [least, "-o", target, url], True),
        ("velodrop-get --version", "nothing", [get, "--version"], False),
        ("curl --version", "nothing", ["curl", "--version"], False),
        ("least Qt Core and libcurl program", "nothing", [least_start], False),
    ]
    count = len(cases)
    cases, pairs = with_twins(cases, 0)
    runs = 15
    results = {i: [] for i in range(len(cases))}
    for r in range(args.rounds):
        for i in in_turns(len(cases), r):
            tool, _, command, saves = cases[i]
            figures = []
            for _ in range(runs):
                if os.path.exists(target):
                    os.remove(target)
                figures.append(timed_finely(command))
                if saves and os.path.getsize(target) != 10 << 10:
                    raise RuntimeError("%s saved no whole file" % tool)
                # The first file a row saves holds the source's bytes, by its digest.
                if saves and not results[i] and len(figures) == 1 and \
                        sha256_of(target) != sha256_of(source):
                    raise RuntimeError("%s saved a wrong file" % tool)
            results[i].append(tuple(statistics.median(f[k] for f in figures) for k in range(3))
                              + (max(f[3] for f in figures),))
    wall = {cases[i][0]: statistics.median(r[0] for r in results[i]) for i in range(len(cases))}
    lines = ["| tool | work | wall ms | user ms | sys ms | peak MiB | wall / curl |",
             "|---|---|---|---|---|---|---|"]
    for i, (tool, work, _, _) in enumerate(cases[:count]):
        curl = wall["curl" if work != "nothing" else "curl --version"]
        lines.append("| %s | %s | %.1f | %.1f | %.1f | %.1f | %.2fx |" % (
            tool, work, wall[tool] * 1000, statistics.median(r[1] for r in results[i]) * 1000,
            statistics.median(r[2] for r in results[i]) * 1000,
            max(r[3] for r in results[i]) / 1024.0, wall[tool] / curl))
    notes = ["", "- One 10 KB file: velodrop-get takes %.2fx curl and %.2fx the least Qt Core and "
             "libcurl program, which takes %.2fx curl by itself; the least libcurl program "
             "takes %.2fx curl." % (wall["velodrop-get"] / wall["curl"],
                                    wall["velodrop-get"] / wall["least Qt Core and libcurl program"],
                                    wall["least Qt Core and libcurl program"] / wall["curl"],
                                    wall["least libcurl program"] / wall["curl"])]
    table = against_lines(pairs, results, lambda i: (cases[i][1], cases[i][0]))
    return lines + notes + table


def check_saved(tool, folder, before, names, source):
    """Fails the row unless the run left the files it had to (names), whole, with a sample of
    one of them as in its source: a folder holding the same names, or the size of a body of
    the scripted servers (their pattern)."""
    saved = sorted(set(os.listdir(folder)) - before)
    if saved != sorted(names):
        raise RuntimeError("%s saved %d files, not the %d asked for" % (tool, len(saved),
                                                                         len(names)))
    def size_of(name):
        return source if isinstance(source, int) else os.path.getsize(os.path.join(source, name))
    for name in saved:
        if os.path.getsize(os.path.join(folder, name)) != size_of(name):
            raise RuntimeError("%s saved %s short" % (tool, name))
    # A MiB from the middle of one file (all of a small one) against the source's.
    name = saved[len(saved) // 2]
    length = min(size_of(name), 1 << 20)
    offset = (size_of(name) - length) // 2
    with open(os.path.join(folder, name), "rb") as f:
        f.seek(offset)
        got = f.read(length)
    if isinstance(source, int):
        want = pattern(length, offset)
    else:
        with open(os.path.join(source, name), "rb") as f:
            f.seek(offset)
            want = f.read(length)
    if got != want:
        raise RuntimeError("%s saved %s wrong" % (tool, name))


def served_files(folder, name, count, size):
    """Makes count files of random bytes in folder (name holds the number: "s%04d.bin"), all
    readable by nginx's worker."""
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        path = os.path.join(folder, name % i)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        os.chmod(path, 0o644)
    os.chmod(folder, 0o755)


def run_many(args, get, port, out, memory, www, tmp):
    """Many files, each tool in one process for the whole list, side by side."""
    least = least_of(get)
    many = os.path.join(www, "many")
    served_files(many, "s%04d.bin", 1000, 10 << 10)
    served_files(many, "m%03d.bin", 200, 1 << 20)
    # Ten times as many, to show that the cost of a file stays the same.
    tenfold = os.path.join(www, "tenfold")
    served_files(tenfold, "t%05d.bin", 10000, 10 << 10)
    small = ["http://127.0.0.1:%d/many/s%04d.bin" % (port, i) for i in range(1000)]
    ten_thousand = ["http://127.0.0.1:%d/tenfold/t%05d.bin" % (port, i) for i in range(10000)]
    large = ["http://127.0.0.1:%d/many/m%03d.bin" % (port, i) for i in range(200)]
    here = os.path.dirname(os.path.abspath(__file__))
    server = subprocess.Popen([sys.executable, os.path.join(here, "..", "tests", "servers",
                                                            "http_server.py")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    far_port = int(server.stdout.readline().split()[1])
    far = ["http://127.0.0.1:%d/data/f%03d.bin?size=10240&wait=50" % (far_port, i)
           for i in range(100)]
    lists = {}
    for name, urls in (("small", small), ("large", large), ("far", far),
                       ("tenfold", ten_thousand)):
        lists[name] = os.path.join(tmp, name + ".txt")
        with open(lists[name], "w") as f:
            f.write("\n".join(urls) + "\n")
    # curl takes a long list from a file of its options.
    curl_list = os.path.join(tmp, "tenfold.curl")
    with open(curl_list, "w") as f:
        f.write("".join('url = "%s"\n' % u for u in ten_thousand))
    def curl_all(folder):
        return ["curl", "-s", "--remote-name-all", "--output-dir", folder]

    # Pairs of rows side by side: (work, tool, folder, command).
    rows = [
        ("1000 x 10 KB, 16 at once", "velodrop-get -j 16", out,
         [get, *UNCAPPED, "-q", "-j", "16", "-d", out, "-i", lists["small"]]),
        ("1000 x 10 KB, 16 at once", "curl --parallel-max 16", out,
         curl_all(out) + ["--parallel", "--parallel-max", "16"] + small),
        ("1000 x 10 KB, one at a time", "velodrop-get -j 1", out,
         [get, *UNCAPPED, "-q", "-j", "1", "-d", out, "-i", lists["small"]]),
        ("1000 x 10 KB, one at a time", "curl", out, curl_all(out) + small),
        ("1000 x 10 KB, 16 at once", "least libcurl program -j 16", out,
         [least, "-j", "16", "-d", out, "-i", lists["small"]]),
        ("1000 x 10 KB, one at a time", "least libcurl program -j 1", out,
         [least, "-j", "1", "-d", out, "-i", lists["small"]]),
        ("100 behind 50 ms, 16 at once", "least libcurl program -j 16", out,
         [least, "-j", "16", "-d", out, "-i", lists["far"]]),
        ("100 behind 50 ms, 16 at once", "velodrop-get -j 16", out,
         [get, *UNCAPPED, "-q", "-j", "16", "-d", out, "-i", lists["far"]]),
        ("100 behind 50 ms, 16 at once", "curl -Z --parallel-max 16 --parallel-immediate", out,
         curl_all(out) + ["-Z", "--parallel-max", "16", "--parallel-immediate"] + far),
        ("200 x 1 MB, 4 at once", "velodrop-get -j 4", out,
         [get, *UNCAPPED, "-q", "-j", "4", "-d", out, "-i", lists["large"]]),
        ("200 x 1 MB, 4 at once", "curl -Z --parallel-max 4", out,
         curl_all(out) + ["-Z", "--parallel-max", "4"] + large),
        ("200 x 1 MB, 4 at once", "aria2c -j 4 (syncs each file)", out,
         ["aria2c", "-q", "-j", "4", "--allow-overwrite=true", "--file-allocation=none",
          "-d", out, "-i", lists["large"]]),
        ("200 x 1 MB, one at a time", "velodrop-get -j 1", out,
         [get, *UNCAPPED, "-q", "-j", "1", "-d", out, "-i", lists["large"]]),
        ("200 x 1 MB, one at a time", "curl", out, curl_all(out) + large),
        ("10000 x 10 KB, 16 at once", "velodrop-get -j 16", out,
         [get, *UNCAPPED, "-q", "-j", "16", "-d", out, "-i", lists["tenfold"]]),
        ("10000 x 10 KB, 16 at once", "curl --parallel-max 16", out,
         curl_all(out) + ["--parallel", "--parallel-max", "16", "-K", curl_list]),
    ]
    # A limited rate: 32 MiB at 16 MiB a second is two seconds of transfer, far beyond the
    # burst a tool may read before its limit bites.
    with open(os.path.join(many, "rate.bin"), "wb") as f:
        f.write(os.urandom(32 << 20))
    os.chmod(os.path.join(many, "rate.bin"), 0o644)
    rate_url = "http://127.0.0.1:%d/many/rate.bin" % port
    rows += [
        ("32 MiB at --limit-rate 16M", "velodrop-get", out,
         [get, *UNCAPPED, "-q", "--limit-rate", "16M", "-d", out, rate_url]),
        ("32 MiB at --limit-rate 16M", "curl", out,
         ["curl", "-s", "--limit-rate", "16M", "-o", os.path.join(out, "rate.bin"), rate_url]),
    ]
    # Many downloads into a folder that holds many unfinished ones of other addresses.
    marked = os.path.join(tmp, "marked")
    def fill_marked():
        for i in range(5000):
            path = os.path.join(marked, "old-%04d.iso" % i)
            with open(path, "wb") as f:
                f.write(b"x" * 100)
            os.setxattr(path, "user.velodrop.mark",
                        ("url http%%3A//example.org/old-%04d.iso\nlength 1000\n" % i).encode())
    # The same folder after a run of velodrop-get there (outside the timing), which keeps
    # the index of the folder's marks for the next one.
    def fill_marked_seen():
        fill_marked()
        subprocess.run([get, *UNCAPPED, "-q", "-d", marked, small[999]], check=True)
    rows += [
        ("200 x 10 KB, 16 at once, into a folder of 5,000 marked files", "velodrop-get -j 16",
         marked, [get, *UNCAPPED, "-q", "-j", "16", "-d", marked] + small[:200], fill_marked),
        ("200 x 10 KB, 16 at once, into a folder of 5,000 marked files, run there before",
         "velodrop-get -j 16", marked, [get, *UNCAPPED, "-q", "-j", "16", "-d", marked] + small[:200],
         fill_marked_seen),
        ("200 x 10 KB, 16 at once, into an empty folder", "velodrop-get -j 16", out,
         [get, *UNCAPPED, "-q", "-j", "16", "-d", out] + small[:200]),
    ]
    if memory:
        rows += [
            ("1000 x 10 KB into tmpfs, 16 at once", "velodrop-get -j 16", memory,
             [get, *UNCAPPED, "-q", "-j", "16", "-d", memory, "-i", lists["small"]]),
            ("1000 x 10 KB into tmpfs, 16 at once", "curl --parallel-max 16", memory,
             curl_all(memory) + ["--parallel", "--parallel-max", "16"] + small),
            ("1000 x 10 KB into tmpfs, one at a time", "velodrop-get -j 1", memory,
             [get, *UNCAPPED, "-q", "-j", "1", "-d", memory, "-i", lists["small"]]),
            ("1000 x 10 KB into tmpfs, one at a time", "curl", memory,
             curl_all(memory) + small),
            ("1000 x 10 KB into tmpfs, one at a time", "least libcurl program -j 1", memory,
             [least, "-j", "1", "-d", memory, "-i", lists["small"]]),
            ("200 x 1 MB into tmpfs, one at a time", "velodrop-get -j 1", memory,
             [get, *UNCAPPED, "-q", "-j", "1", "-d", memory, "-i", lists["large"]]),
            ("200 x 1 MB into tmpfs, one at a time", "curl", memory, curl_all(memory) + large),
        ]
    count = len(rows)
    rows, pairs = with_twins(rows, 1)
    # What each work must leave in its folder: the names and the source they come from.
    expected = {}
    for work, *_ in rows:
        if work.startswith("1000 x 10 KB"):
            expected[work] = (["s%04d.bin" % i for i in range(1000)], many)
        elif work.startswith("10000 x 10 KB"):
            expected[work] = (["t%05d.bin" % i for i in range(10000)], tenfold)
        elif work.startswith("200 x 10 KB"):
            expected[work] = (["s%04d.bin" % i for i in range(200)], many)
        elif work.startswith("200 x 1 MB"):
            expected[work] = (["m%03d.bin" % i for i in range(200)], many)
        elif work.startswith("32 MiB"):
            expected[work] = (["rate.bin"], many)
        else:  # behind 50 ms: the scripted server's bodies
            expected[work] = (["f%03d.bin" % i for i in range(100)], 10240)
    results = {i: [] for i in range(len(rows))}
    try:
        for r in range(args.rounds):
            for i in in_turns(len(rows), r):
                row = rows[i]
                folder, command = row[2], row[3]
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                if len(row) > 4:
                    row[4]()  # what the folder holds before, outside the timing
                before = set(os.listdir(folder))
                os.sync()
                results[i].append(timed(command))
                check_saved(row[1], folder, before, *expected[row[0]])
    finally:
        server.stdin.close()
        server.wait(timeout=10)
    lines = ["| work | tool | wall s | user s | sys s | peak MiB | wall / other |",
             "|---|---|---|---|---|---|---|"]
    wall = {i: statistics.median(x[0] for x in results[i]) for i in results}
    for i, (work, tool) in enumerate(row[:2] for row in rows[:count]):
        r = results[i]
        # Each row beside its peer of the same work: velodrop-get beside curl (or the other
        # tool), any other beside velodrop-get.
        same = [j for j, row in enumerate(rows[:count]) if row[0] == work and j != i]
        if tool.startswith("velodrop-get"):
            peers = [j for j in same if rows[j][1].startswith("curl")] or same
        else:
            peers = [j for j in same if rows[j][1].startswith("velodrop-get")] or same
        other = peers[0] if peers else i
        if work.startswith("200 x 10 KB"):  # each marked folder against the empty one
            other = next(j for j, row in enumerate(rows[:count])
                         if row[0].startswith("200 x 10 KB") and j != i and
                         row[0].endswith("empty folder") != work.endswith("empty folder"))
        # A limited rate is measured against the rate asked for (below), not the other tool.
        ratio = ("-" if work.startswith("32 MiB at --limit-rate")
                 else "%.2fx" % (wall[i] / wall[other]))
        lines.append("| %s | %s | %.3f | %.3f | %.3f | %.1f | %s |"
                     % (work, tool, wall[i], statistics.median(x[1] for x in r),
                        statistics.median(x[2] for x in r), max(x[3] for x in r) / 1024.0,
                        ratio))
    notes = ["- %s, %s: %.2f MiB/s, %+.0f %% off the rate asked for (whole process)."
             % (work, tool, 32 / wall[i], round((32 / wall[i] / 16 - 1) * 100) + 0.0)
             for i, (work, tool) in enumerate(row[:2] for row in rows[:count])
             if work.startswith("32 MiB at --limit-rate")]
    # With 16 at once and each answer 50 ms late, no tool can take less than the waits alone.
    waits = -(-len(far) // 16) * 0.050
    for i, (work, tool) in enumerate(row[:2] for row in rows[:count]):
        if work.startswith("100 behind 50 ms"):
            notes.append("- %s, %s: %.2fx the %.3f s that the waits alone take (%d rounds of "
                         "16 at 50 ms)." % (work, tool, wall[i] / waits, waits,
                                             -(-len(far) // 16)))
    # The cost of a file at ten times as many files: the same, or the growth is not linear.
    walls = {row[:2]: wall[i] for i, row in enumerate(rows)}
    for tool in ("velodrop-get -j 16", "curl --parallel-max 16"):
        one = walls[("1000 x 10 KB, 16 at once", tool)] / 1000
        ten = walls[("10000 x 10 KB, 16 at once", tool)] / 10000
        notes.append("- %s: %.0f us a file for 1,000 files, %.0f us for 10,000 (%.2fx)."
                     % (tool, one * 1e6, ten * 1e6, ten / one))
    # Heap allocations a file, counted in one more run of each tool (not timed).
    counter = os.path.join(os.path.dirname(get), "..", "..", "bench", "alloc-count.so")
    counts = os.path.join(tmp, "allocations")
    for work, tool in (("1000 x 10 KB, 16 at once", "velodrop-get -j 16"),
                       ("1000 x 10 KB, 16 at once", "curl --parallel-max 16"),
                       ("1000 x 10 KB, one at a time", "velodrop-get -j 1"),
                       ("1000 x 10 KB, one at a time", "curl")):
        command = next(row[3] for row in rows if row[:2] == (work, tool))
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        if os.path.exists(counts):
            os.remove(counts)
        subprocess.run(command, env=dict(os.environ, LD_PRELOAD=os.path.abspath(counter),
                                         VELODROP_ALLOC_COUNT=counts),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(counts) as f:
            allocations = sum(int(n) for n in f.read().split())
        notes.append("- %s, %s: %.0f heap allocations a file (the whole process's, over "
                     "1,000)." % (work, tool, allocations / 1000))
    return lines + [""] + notes + against_lines(pairs, results, lambda i: rows[i][:2])


def run_tls(args, get, tls, tls11, out, www, tmp):
    """1,000 small files over TLS, with HTTP/2 and with HTTP/1.1, side by side with curl, and
    the connections each tool opened (counted from the server's log)."""
    folder = os.path.join(www, "tls")
    served_files(folder, "t%04d.bin", 1000, 10 << 10)
    cert = os.path.join(tmp, "cert.pem")
    log = os.path.join(tmp, "tls-connections.log")
    lines = ["| work | tool | wall s | user s | sys s | peak MiB | connections | wall / other |",
             "|---|---|---|---|---|---|---|---|"]
    before = []
    for protocol, port, flag in (("HTTP/2", tls, "--http2"), ("HTTP/1.1", tls11, "--http1.1")):
        urls = ["https://127.0.0.1:%d/tls/t%04d.bin" % (port, i) for i in range(1000)]
        listed = os.path.join(tmp, "tls.txt")
        with open(listed, "w") as f:
            f.write("\n".join(urls) + "\n")
        rows = [("velodrop-get -j 16", [get, *UNCAPPED, "-q", "-j", "16", "--cacert", cert, "-d", out,
                                        "-i", listed]),
                ("curl %s -Z --parallel-max 16" % flag,
                 ["curl", "-s", flag, "-Z", "--parallel-max", "16", "--cacert", cert,
                  "--remote-name-all", "--output-dir", out] + urls)]
        rows, pairs = with_twins(rows, 0)
        results = {i: [] for i in range(len(rows))}
        connections = {i: [] for i in range(len(rows))}
        for r in range(args.rounds):
            for i in in_turns(len(rows), r):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                open(log, "w").close()  # nginx appends to the file it has open
                os.sync()
                results[i].append(timed(rows[i][1]))
                saved = os.listdir(out)
                if len(saved) != 1000 or any(
                        os.path.getsize(os.path.join(out, n)) != 10 << 10 for n in saved):
                    raise RuntimeError("%s saved %d files" % (rows[i][0], len(saved)))
                sample = "t%04d.bin" % (r * 97 % 1000)
                if sha256_of(os.path.join(out, sample)) != sha256_of(
                        os.path.join(folder, sample)):
                    raise RuntimeError("%s saved %s wrong" % (rows[i][0], sample))
                with open(log) as f:
                    connections[i].append(len(set(f.read().split())))
        wall = {i: statistics.median(x[0] for x in results[i]) for i in results}
        for i, (tool, _) in enumerate(rows[:2]):
            res = results[i]
            lines.append("| 1000 x 10 KB over TLS (%s), 16 at once | %s | %.3f | %.3f | %.3f | "
                         "%.1f | %d | %.2fx |"
                         % (protocol, tool, wall[i], statistics.median(x[1] for x in res),
                            statistics.median(x[2] for x in res),
                            max(x[3] for x in res) / 1024.0, max(connections[i]),
                            wall[i] / wall[1 - i]))
        table = against_lines(pairs, results, lambda i, p=protocol: (
            "1000 x 10 KB over TLS (%s), 16 at once" % p, rows[i][0]))
        before += table if not before else table[3:]
    return lines + before


def run_pieces(args, get, port, limited, out, www):
    """One file over several connections, each tool in turns, side by side."""
    here = os.path.dirname(os.path.abspath(__file__))
    server = subprocess.Popen([sys.executable, os.path.join(here, "..", "tests", "servers",
                                                            "http_server.py")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    scripted = int(server.stdout.readline().split()[1])
    capped = "http://127.0.0.1:%d/file-1G.bin" % limited
    one = "http://127.0.0.1:%d/file-128M.bin" % limited
    # The scripted server counts connections by name: every round asks for names of its own.
    fast = "http://127.0.0.1:%d/data/fast{round}.bin?size=%d&rate=25000000" % (scripted, 1 << 30)
    slow = fast.replace("fast", "slow") + "&slowconn=3&slowrate=1000000"
    # (work, tool, folder, command, rounds)
    few = min(args.rounds, 3)
    sizes = [128 << 20, 1 << 30, 1 << 30, 1 << 30, 1 << 30]
    rows = [
        ("128 MiB, 25 MB/s a connection", "velodrop-get -x 1", out,
         [get, *UNCAPPED, "-q", "-x", "1", "-d", out, one], few),
        ("1 GiB, 25 MB/s a connection", "velodrop-get -x 8", out,
         [get, *UNCAPPED, "-q", "-x", "8", "-d", out, capped], few),
        ("1 GiB, 25 MB/s a connection", "aria2c -x 8 -s 8 (syncs the file)", out,
         ["aria2c", "-q", "-x8", "-s8", "--allow-overwrite=true", "--file-allocation=none",
          "-d", out, "-o", "file-1G.bin", capped], few),
        ("1 GiB, scripted, 25 MB/s a connection", "velodrop-get -x 8", out,
         [get, *UNCAPPED, "-q", "-x", "8", "-d", out, fast], few),
        ("1 GiB, scripted, one connection at 1 MB/s", "velodrop-get -x 8", out,
         [get, *UNCAPPED, "-q", "-x", "8", "-d", out, slow], few),
    ]
    count = len(rows)
    rows, pairs = with_twins(rows, 1)
    sizes += [sizes[pairs[i]] for i in range(count, len(rows))]
    results = {i: [] for i in range(len(rows))}
    try:
        for r in range(args.rounds):
            for i in in_turns(len(rows), r):
                _, _, folder, command, rounds = rows[i]
                if r >= rounds:
                    continue
                # No row starts with the output of the one before still taking memory.
                for old in dict.fromkeys((out, folder)):
                    shutil.rmtree(old, ignore_errors=True)
                    os.makedirs(old)
                os.sync()
                results[i].append(timed([c.replace("{round}", str(r)) for c in command]))
                # The file the address names: nginx's from www, the scripted server's body.
                name = command[-1].split("?")[0].rsplit("/", 1)[1].replace("{round}", str(r))
                check_saved(rows[i][1], folder, set(), [name],
                            www if name.startswith("file-") else sizes[i])
    finally:
        server.stdin.close()
        server.wait(timeout=10)
    wall = {i: statistics.median(x[0] for x in results[i]) for i in results}
    peak = {i: max(x[3] for x in results[i]) / 1024.0 for i in results}
    lines = ["| work | tool | wall s | MB/s | user s | sys s | peak MiB |",
             "|---|---|---|---|---|---|---|"]
    for i, (work, tool, _, _, _) in enumerate(rows[:count]):
        r = results[i]
        lines.append("| %s | %s | %.3f | %.1f | %.3f | %.3f | %.1f |"
                     % (work, tool, wall[i], sizes[i] / wall[i] / 1e6,
                        statistics.median(x[1] for x in r), statistics.median(x[2] for x in r),
                        peak[i]))
    speed = {i: sizes[i] / wall[i] for i in results}
    notes = [
        "- 25 MB/s a connection: -x 8 moves %.2fx the bytes a second of -x 1, in %.2fx the "
        "wall time of aria2c -x 8 -s 8." % (speed[1] / speed[0], wall[1] / wall[2]),
        "- Scripted server: one connection at 1 MB/s takes %.2fx the wall time of all eight "
        "fast (-x 8 there moves %.2fx the bytes a second of -x 1 on nginx)."
        % (wall[4] / wall[3], speed[3] / speed[0]),
        "- Peak memory with -x 8: %.1f MiB at most." % max(peak[i] for i in (1, 3, 4)),
    ]
    return lines + [""] + notes + against_lines(pairs, results, lambda i: rows[i][:2])


def metalink_of(name, size, urls, piece):
    """A Metalink 4 document of a body of the scripted server (its pattern) at those
    addresses: its size, its sha-256 and that of each piece."""
    digest, pieces = hashlib.sha256(), []
    for at in range(0, size, piece):
        block = pattern(min(piece, size - at), at)
        digest.update(block)
        pieces.append(hashlib.sha256(block).hexdigest())
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<metalink xmlns="urn:ietf:params:xml:ns:metalink">\n <file name="%s">\n'
            '  <size>%d</size>\n  <hash type="sha-256">%s</hash>\n'
            '  <pieces type="sha-256" length="%d">\n%s  </pieces>\n%s </file>\n</metalink>\n'
            % (name, size, digest.hexdigest(), piece,
               "".join("   <hash>%s</hash>\n" % p for p in pieces),
               "".join('  <url priority="%d">%s</url>\n' % (i + 1, u)
                       for i, u in enumerate(urls))))


def run_mirrors(args, get, out, tmp):
    """One file of a Metalink document from its three mirrors (the scripted server on three
    loopback hosts), each answer at most 25 MB a second: velodrop-get and aria2c with the
    same document, three connections (one to each mirror), each piece checked against its
    digest."""
    here = os.path.dirname(os.path.abspath(__file__))
    server = subprocess.Popen([sys.executable, os.path.join(here, "..", "tests", "servers",
                                                            "http_server.py")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    scripted = int(server.stdout.readline().split()[1])
    size = 1 << 30
    path = "/data/mirrored.bin?size=%d&rate=25000000" % size
    document = os.path.join(tmp, "mirrored.meta4")
    with open(document, "w") as f:
        f.write(metalink_of("mirrored.bin", size,
                            ["http://127.0.0.%d:%d%s" % (h, scripted, path.replace("&", "&amp;"))
                             for h in (1, 2, 3)], 1 << 20))
    few = min(args.rounds, 3)
    # An earlier build reads no Metalink document: these rows have no twins.
    rows = [
        ("1 GiB from 3 mirrors, 25 MB/s an answer", "velodrop-get -x 3", out,
         [get, *UNCAPPED, "-q", "-x", "3", "-d", out, document], few),
        ("1 GiB from 3 mirrors, 25 MB/s an answer", "aria2c -x 1 -s 3 (syncs the file)", out,
         ["aria2c", "-q", "-x1", "-s3", "--allow-overwrite=true", "--file-allocation=none",
          "-d", out, "-M", document], few),
    ]
    results = {i: [] for i in range(len(rows))}
    try:
        for r in range(few):
            for i in in_turns(len(rows), r):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                os.sync()
                results[i].append(timed(rows[i][3]))
                check_saved(rows[i][1], out, set(), ["mirrored.bin"], size)
    finally:
        server.stdin.close()
        server.wait(timeout=10)
    wall = {i: statistics.median(x[0] for x in results[i]) for i in results}
    lines = ["| work | tool | wall s | MB/s | user s | sys s | peak MiB |",
             "|---|---|---|---|---|---|---|"]
    for i, (work, tool, _, _, _) in enumerate(rows):
        r = results[i]
        lines.append("| %s | %s | %.3f | %.1f | %.3f | %.3f | %.1f |"
                     % (work, tool, wall[i], size / wall[i] / 1e6,
                        statistics.median(x[1] for x in r), statistics.median(x[2] for x in r),
                        max(x[3] for x in r) / 1024.0))
    return lines + ["", "- From three mirrors velodrop-get takes %.2fx the wall time of aria2c "
                    "with the same document." % (wall[0] / wall[1])]


def run_budget(args, get, limited, out, memory, www):
    """Many split downloads at once: the memory their pieces take, side by side."""
    # Sixteen names for one file, so that each download has a name and a file of its own.
    for i in range(16):
        link = os.path.join(www, "big-%d.bin" % i)
        if not os.path.exists(link):
            os.symlink("file-128M.bin", link)
    urls = ["http://127.0.0.1:%d/big-%d.bin" % (limited, i) for i in range(16)]
    folder = memory or out
    where = "tmpfs" if memory else "file"
    work = "16 x 128 MiB at once, 25 MB/s a connection, into " + where
    rows = [("velodrop-get -j 16 -x 16", [get, *UNCAPPED, "-q", "-j", "16", "-x", "16", "-d", folder] + urls),
            ("velodrop-get -j 16 -x 4", [get, *UNCAPPED, "-q", "-j", "16", "-x", "4", "-d", folder] + urls)]
    source = os.path.join(www, "file-128M.bin")
    expected = sha256_of(source)
    rows, pairs = with_twins(rows, 0)
    results = {i: [] for i in range(len(rows))}
    for r in range(min(args.rounds, 3)):
        for i in in_turns(len(rows), r):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            os.sync()
            results[i].append(timed(rows[i][1]))
            # A figure counts only for the work done: sixteen whole files, one of them checked.
            saved = sorted(os.listdir(folder))
            if saved != sorted("big-%d.bin" % n for n in range(16)) or any(
                    os.path.getsize(os.path.join(folder, name)) != 128 << 20 for name in saved):
                raise RuntimeError("%s saved %s" % (rows[i][0], saved))
            sample = os.path.join(folder, "big-%d.bin" % (r % 16))
            if sha256_of(sample) != expected:
                raise RuntimeError("%s saved %s wrong" % (rows[i][0], sample))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    total = 16 * (128 << 20)
    wall = {i: statistics.median(x[0] for x in results[i]) for i in results}
    peak = {i: max(x[3] for x in results[i]) / 1024.0 for i in results}
    lines = ["| work | tool | wall s | MB/s | user s | sys s | peak MiB |",
             "|---|---|---|---|---|---|---|"]
    for i, (tool, _) in enumerate(rows[:2]):
        r = results[i]
        lines.append("| %s | %s | %.3f | %.1f | %.3f | %.3f | %.1f |"
                     % (work, tool, wall[i], total / wall[i] / 1e6,
                        statistics.median(x[1] for x in r), statistics.median(x[2] for x in r),
                        peak[i]))
    notes = ["- 16 at once: -x 16 peaks at %.1f MiB (-x 4: %.1f MiB) in %.2fx the wall time of "
             "-x 4." % (peak[0], peak[1], wall[0] / wall[1])]
    return lines + [""] + notes + against_lines(pairs, results, lambda i: (work, rows[i][0]))


def run_manager(args, get, downloads, port, out, www):
    """The list of downloads: a long list opened and scrolled, and sixteen downloads at once
    in the list against velodrop-get doing the same, whole processes side by side."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    lines = ["| work | tool | wall s | user s | sys s | peak MiB | measured inside |",
             "|---|---|---|---|---|---|---|"]
    # 100,000 entries, nine in ten saved with their files there; 500 pages spread over it
    # are painted (an earlier build that takes no count of pages scrolls through them all).
    listed = os.path.join(out, "listed")
    os.makedirs(listed, exist_ok=True)
    opens, open_pairs = with_twins([("velodrop list window",
                                     [downloads, "open", "100000", listed, "500"])], 0)
    open_results = {i: [] for i in range(len(opens))}
    inner = []
    for r in range(min(args.rounds, 3)):
        for i in in_turns(len(opens), r):
            printed = []
            open_results[i].append(timed(opens[i][1], env, printed))
            m = re.search(r"open ([\d.]+) start [\d.]+ scroll99 ([\d.]+) scrollmax ([\d.]+) "
                          r"frames \d+ save ([\d.]+) made [\d.]+ opened ([\d.]+)", printed[0])
            if i == 0:
                inner.append(tuple(float(g) for g in m.groups()))
    opened = open_results[0]
    shutil.rmtree(listed, ignore_errors=True)
    lines.append("| a list of 100,000 opened, then 500 pages painted across it | "
                 "velodrop list window | %.3f | %.3f | %.3f | %.1f | open %.3f s, %.1f MiB "
                 "once open (the peak includes making the list); a page's paint p99 %.1f ms, "
                 "max %.1f ms; a save holds the loop %.1f ms |"
                 % (statistics.median(r[0] for r in opened),
                    statistics.median(r[1] for r in opened),
                    statistics.median(r[2] for r in opened), max(r[3] for r in opened) / 1024.0,
                    statistics.median(i[0] for i in inner), max(i[4] for i in inner),
                    statistics.median(i[1] for i in inner),
                    max(i[2] for i in inner), statistics.median(i[3] for i in inner)))
    # 10,000 downloads that fail at once (404) with Jobs=16: what the list's file costs the
    # disk under such churn, the bytes the whole process wrote.
    churned = os.path.join(out, "churn")
    os.makedirs(churned, exist_ok=True)
    churns, churn_pairs = with_twins([("velodrop list window", [
        downloads, "churn", "10000", "20", churned, "http://127.0.0.1:%d/missing" % port])], 0)
    churn_results = {i: [] for i in range(len(churns))}
    churn_inner = []
    for r in range(min(args.rounds, 3)):
        for i in in_turns(len(churns), r):
            printed = []
            churn_results[i].append(timed(churns[i][1], env, printed))
            m = re.search(r"wall ([\d.]+) failed (\d+) written ([\d.]+) disk ([\d.]+)",
                          printed[0])
            if i == 0:
                churn_inner.append(tuple(float(g) for g in m.groups()))
            if os.listdir(churned):
                raise RuntimeError("a failed download left a file: %s" % os.listdir(churned))
    churn = churn_results[0]
    shutil.rmtree(churned, ignore_errors=True)
    lines.append("| 10,000 downloads that fail at once (404), Jobs=16 | velodrop list window | "
                 "%.3f | %.3f | %.3f | %.1f | %d failed in %.1f s; the process wrote %.1f MiB "
                 "(%.1f MiB to the disk) |"
                 % (statistics.median(r[0] for r in churn), statistics.median(r[1] for r in churn),
                    statistics.median(r[2] for r in churn), max(r[3] for r in churn) / 1024.0,
                    min(i[1] for i in churn_inner), statistics.median(i[0] for i in churn_inner),
                    max(i[2] for i in churn_inner), max(i[3] for i in churn_inner)))
    # Sixteen names of one file, each a download of its own.
    for i in range(16):
        link = os.path.join(www, "list-%d.bin" % i)
        if not os.path.exists(link):
            os.symlink("file-64M.bin", link)
    urls = ["http://127.0.0.1:%d/list-%d.bin" % (port, i) for i in range(16)]
    folder = os.path.join(out, "list16")
    expected = sha256_of(os.path.join(www, "file-64M.bin"))
    rows = [("velodrop list window, Jobs=16, Connections=1", [downloads, "run", folder] + urls),
            # The list syncs each saved file and the bench's list uses one connection a file;
            # so does this row, to measure the same work; the next is velodrop-get's default.
            ("velodrop-get -j 16 -x 1 --fsync",
             [get, *UNCAPPED, "-q", "-j", "16", "-x", "1", "--fsync", "-d", folder] + urls),
            ("velodrop-get -j 16", [get, *UNCAPPED, "-q", "-j", "16", "-d", folder] + urls)]
    rows, pairs = with_twins(rows, 0)
    results = {i: [] for i in range(len(rows))}
    gaps = []
    for r in range(min(args.rounds, 3)):
        for i in in_turns(len(rows), r):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            os.sync()
            printed = []
            results[i].append(timed(rows[i][1], env, printed))
            if i == 0:
                m = re.search(r"wall ([\d.]+) gap99 ([\d.]+) gapmax ([\d.]+)", printed[0])
                gaps.append(tuple(float(g) for g in m.groups()))
            saved = sorted(os.listdir(folder))
            if saved != sorted("list-%d.bin" % n for n in range(16)) or any(
                    os.path.getsize(os.path.join(folder, name)) != 64 << 20 for name in saved):
                raise RuntimeError("%s saved %s" % (rows[i][0], saved))
            if sha256_of(os.path.join(folder, "list-%d.bin" % (r % 16))) != expected:
                raise RuntimeError("%s saved a wrong file" % rows[i][0])
    shutil.rmtree(folder, ignore_errors=True)
    for i, (tool, _) in enumerate(rows[:3]):
        res = results[i]
        figures = ("transfer %.3f s inside; probe gap p99 %.1f ms, max %.1f ms"
                   % (statistics.median(g[0] for g in gaps), statistics.median(g[1] for g in gaps),
                      max(g[2] for g in gaps))) if i == 0 else ""
        lines.append("| 16 x 64 MiB at once | %s | %.3f | %.3f | %.3f | %.1f | %s |"
                     % (tool, statistics.median(x[0] for x in res),
                        statistics.median(x[1] for x in res),
                        statistics.median(x[2] for x in res), max(x[3] for x in res) / 1024.0,
                        figures))
    table = (against_lines(open_pairs, open_results, lambda i: (
                 "a list of 100,000 opened, then 500 pages painted across it", opens[i][0]))
             + against_lines(churn_pairs, churn_results, lambda i: (
                 "10,000 downloads that fail at once (404), Jobs=16", churns[i][0]))[3:]
             + against_lines(pairs, results, lambda i: ("16 x 64 MiB at once", rows[i][0]))[3:])
    return lines + table


def cpu_of(pid):
    """The user and system seconds a running process has used."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / tick, int(fields[12]) / tick


def run_rpc(args, build, tmp):
    """The remote endpoint: 1,000 addUri and 1,000 tellStatus calls from one client process,
    against velodrop --headless and against aria2c --enable-rpc, each server fresh a round;
    the client's whole process is timed, and the server's CPU meanwhile is read from /proc."""
    client = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rpc_client.py")
    secret = "bench-secret"

    def velodrop_server(program, port, root):
        app = os.path.join(root, "app")
        os.makedirs(app)
        shutil.copy(program, os.path.join(app, "velodrop"))
        with open(os.path.join(app, "Options.ini"), "w") as f:
            f.write("[Settings]\nDownloadDir=%s\n" % root)
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env.update(HOME=root)
        return subprocess.Popen([os.path.join(app, "velodrop"), "--headless", "--enable-rpc",
                                 "--rpc-listen-port", str(port), "--rpc-secret", secret],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def aria2_server(_program, port, root):
        return subprocess.Popen(["aria2c", "--enable-rpc", "--rpc-listen-port", str(port),
                                 "--rpc-secret", secret, "-d", root, "--no-conf",
                                 "--quiet=true"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    rows = [("velodrop --headless --enable-rpc",
             [velodrop_server, os.path.join(build, "app/velodrop")]),
            ("aria2c --enable-rpc", [aria2_server, None])]
    # No twins: an earlier build may have no endpoint.
    results = {i: [] for i in range(len(rows))}
    served = {i: [] for i in range(len(rows))}
    for r in range(args.rounds):
        for i in in_turns(len(rows), r):
            root = tempfile.mkdtemp(dir=tmp)
            port = free_port()
            start, program = rows[i][1]
            server = start(program, port, root)
            try:
                for _ in range(200):
                    try:
                        socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
                        break
                    except OSError:
                        time.sleep(0.05)
                before = cpu_of(server.pid)
                results[i].append(timed([sys.executable, client, str(port), secret, "1000"]))
                after = cpu_of(server.pid)
                served[i].append(sum(after) - sum(before))
            finally:
                server.terminate()
                server.wait(timeout=30)
                shutil.rmtree(root, ignore_errors=True)
    lines = ["| work | server | client wall s | server CPU s | client peak MiB | wall / other |",
             "|---|---|---|---|---|---|"]
    walls = [statistics.median(x[0] for x in results[i]) for i in range(2)]
    for i in range(2):
        lines.append("| 1,000 addUri then 1,000 tellStatus, one connection a call | %s | %.3f | "
                     "%.3f | %.1f | %.2fx |"
                     % (rows[i][0], walls[i], statistics.median(served[i]),
                        max(x[3] for x in results[i]) / 1024.0, walls[i] / walls[1 - i]))
    return lines


if __name__ == "__main__":
    main()
