#!/usr/bin/env python3
"""Writes docs/sysop-console.png: the sysop's console as a terminal shows it.

Runs the built door in an 80 x 25 tmux pane on a fresh sample system (a local session for
the drop file's caller, as `make demo` runs it), waits until the list and the status bar
are drawn, takes the pane with its colours (capture-pane -e), turns tmux's UTF-8 and
colour codes back into code page 437 and PC attributes, and renders that with ansilove.

    tools/console_picture.py [build directory, default build]
"""
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
COLS, ROWS = 80, 25

# Code page 437 by glyph: the codec's upper half, and the PC's glyphs for the controls,
# which the door's console draws as such.
CONTROL_GLYPHS = ("\0☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼", {"⌂": 0x7F})
CP437 = {bytes([b]).decode("cp437"): b for b in range(0x20, 0x100) if b != 0x7F}
CP437.update({g: b for b, g in enumerate(CONTROL_GLYPHS[0]) if b})
CP437.update(CONTROL_GLYPHS[1])


def tmux(socket, *args):
    return subprocess.run(["tmux", "-L", socket, *args], check=True, capture_output=True,
                          text=True).stdout


def cells(captured):
    """The pane as rows of (byte, foreground 0-15, background 0-15). Blinking text is
    drawn steady, as a still picture shows it."""
    grid = []
    for line in captured.split("\n")[:ROWS]:
        fg, bg, bold, reverse = 7, 0, False, False
        row = []
        for sgr, text in re.findall(r"\x1b\[([0-9;]*)m|([^\x1b]+)", line):
            if text:
                for ch in text:
                    f, b = fg | (8 if bold else 0), bg
                    if reverse:
                        f, b = b, f
                    row.append((CP437.get(ch, ord("?")), f, b))
                continue
            codes = [int(c) if c else 0 for c in sgr.split(";")]
            i = 0
            while i < len(codes):
                c = codes[i]
                if c == 0:
                    fg, bg, bold, reverse = 7, 0, False, False
                elif c == 1:
                    bold = True
                elif c == 7:
                    reverse = True
                elif c == 22:
                    bold = False
                elif c == 27:
                    reverse = False
                elif 30 <= c <= 37:
                    fg = c - 30
                elif c == 39:
                    fg = 7
                elif 40 <= c <= 47:
                    bg = c - 40
                elif c == 49:
                    bg = 0
                elif 90 <= c <= 97:
                    fg = c - 90 + 8
                elif 100 <= c <= 107:
                    bg = c - 100 + 8
                elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    if c == 38:
                        fg = codes[i + 2] & 15
                    else:
                        bg = codes[i + 2] & 15
                    i += 2
                i += 1
        row += [(0x20, 7, 0)] * (COLS - len(row))
        grid.append(row[:COLS])
    return grid


def ansi(grid):
    """The grid as an ANSI file: each row placed by the cursor, bright backgrounds as blink
    (ansilove's iCE colours)."""
    out = bytearray(b"\x1b[0m\x1b[2J")
    for r, row in enumerate(grid, 1):
        out += b"\x1b[%d;1H" % r
        last = None
        for i, (ch, fg, bg) in enumerate(row):
            if r == ROWS and i == COLS - 1:
                break  # the last cell would scroll the picture
            if (fg, bg) != last:
                out += b"\x1b[0;%s%s3%d;4%dm" % (b"1;" if fg & 8 else b"", b"5;" if bg & 8 else b"",
                                                  fg & 7, bg & 7)
                last = (fg, bg)
            out.append(ch)
    return bytes(out + b"\x1b[0m")


def main():
    socket = "vurirud-picture-%d" % os.getpid()
    with tempfile.TemporaryDirectory() as system:
        subprocess.run([os.path.join(BUILD, "mksample"), system, "--users", "100", "--exitinfo", "1",
                        "--security", "100", "--screens", os.path.join(ROOT, "screens")],
                       check=True, stdout=subprocess.DEVNULL)
        conf = os.path.join(system, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n")
        door = "cd '%s' && EZY='%s' exec '%s' /L /N1" % (system, system, os.path.join(BUILD, "vurirud"))
        tmux(socket, "-f", conf, "new-session", "-d", "-x", str(COLS), "-y", str(ROWS), door)
        try:
            deadline = time.monotonic() + 20
            while True:
                plain = tmux(socket, "capture-pane", "-p").split("\n")
                # The record counter is the last thing the list draws.
                if len(plain) > 15 and plain[15][66:71].strip() == "1" and "TimeLeft" in "".join(plain):
                    break
                if time.monotonic() > deadline:
                    sys.exit("the list did not come:\n" + "\n".join(plain))
                time.sleep(0.05)
            captured = tmux(socket, "capture-pane", "-p", "-e")
            tmux(socket, "send-keys", "Escape")
        finally:
            subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True)
    ans = os.path.join(BUILD, "sysop-console.ANS")
    with open(ans, "wb") as f:
        f.write(ansi(cells(captured)))
    subprocess.run(["ansilove", "-i", "-o", os.path.join(ROOT, "docs", "sysop-console.png"), ans], check=True)


if __name__ == "__main__":
    main()
