#!/usr/bin/env python3
"""Writes docs/list-caller.png: the user list's first page as a remote caller receives it.

Runs the built door on a fresh sample system with the caller on a socketpair, keeps what
arrives until the list waits for a key, leaves with Escape, and renders the bytes with
ansilove.

    tools/readme_picture.py [build directory, default build]
"""
import os
import select
import socket
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
COUNTER = b"\x1b[16;67H    1"  # the first page's counter: the page is complete


def main():
    with tempfile.TemporaryDirectory() as system:
        subprocess.run([os.path.join(BUILD, "mksample"), system, "--users", "100", "--exitinfo", "1",
                        "--baud", "38400", "--comport", "1", "--security", "100",
                        "--screens", os.path.join(ROOT, "screens")], check=True, stdout=subprocess.DEVNULL)
        caller, door_end = socket.socketpair()
        env = dict(os.environ, EZY=system, FOSSIL_COM1="fd:%d" % door_end.fileno(), TERM="xterm-256color")
        door = subprocess.Popen([os.path.join(BUILD, "vurirud")], cwd=system, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, pass_fds=[door_end.fileno()])
        door_end.close()
        received = b""
        while COUNTER not in received:
            ready, _, _ = select.select([caller], [], [], 20)
            if not ready:
                sys.exit("the list's first page did not come")
            chunk = caller.recv(65536)
            if not chunk:
                sys.exit("the door hung up")
            received += chunk
        caller.sendall(b"\x1b")
        # The door waits for its last words to be read before it ends.
        while caller.recv(65536):
            pass
        door.wait(timeout=20)
    ans = os.path.join(BUILD, "list-caller.ANS")
    with open(ans, "wb") as f:
        f.write(received[:received.index(COUNTER) + len(COUNTER)])
    subprocess.run(["ansilove", "-o", os.path.join(ROOT, "docs", "list-caller.png"), ans], check=True)


if __name__ == "__main__":
    main()
