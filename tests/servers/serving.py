"""What the scripted test servers share: the body pattern and the way they run."""
import os
import sys
import threading


def pattern(size, start=0):
    """Byte i is (start + i) mod 251: what every body of the test servers holds."""
    block = bytes(i % 251 for i in range(251))
    first = start % 251
    whole, rest = divmod(first + size, 251)
    return (block * whole + block[:rest])[first:]


def serve(server):
    """Prints "PORT <n>" and serves until the standard input closes, so that a test that dies
    never leaves its server behind."""
    print("PORT %d" % server.server_address[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()
