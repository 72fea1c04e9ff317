#!/usr/bin/env python3
"""Builds the door's screen files: screens/TKUL.ANS, screens/TKULV.ANS and
screens/TXT/TKEKG.ANS.

The art is drawn on an 80x23 canvas of PC cells (CP437 byte, text attribute)
and written out with the few sequences the door's own mirror understands:
ESC[2J, ESC[row;colH, ESC[nC and ESC[...m with 0, 1, 30-37 and 40-47. Column 80
is never written (a character there wraps at once on the door's mirror but
waits on most terminals) and rows 24-25 belong to the sysop's status bar.

Strings here are CP437 bytes written as Python escapes: "\\xB3" is byte B3h.

Usage: tools/make_screens.py [output root]   (default: the repository root)
Preview: ansilove -o docs/tkul.png screens/TKUL.ANS
"""

import math
import os
import sys

COLS = 79          # drawable columns; column 80 stays untouched
ROWS = 23          # the door's window
ESC = "\x1b"

# PC colour numbers.
BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, GREY = range(8)
DGREY, LBLUE, LGREEN, LCYAN, LRED, LMAGENTA, YELLOW, WHITE = range(8, 16)

# PC colour number -> ANSI colour digit.
ANSI_DIGIT = [0, 4, 2, 6, 1, 5, 3, 7]


def attr(fg, bg=BLACK):
    return (bg << 4) | fg


class Canvas:
    def __init__(self):
        self.cells = [[(" ", attr(GREY))] * (COLS + 1) for _ in range(ROWS + 1)]

    def put(self, row, col, text, colour):
        """Writes text at (col, row), 1-based; colour is a PC attribute."""
        assert 1 <= row <= ROWS and 1 <= col and col + len(text) - 1 <= COLS, (row, col, text)
        for i, ch in enumerate(text):
            self.cells[row][col + i] = (ch, colour)

    def hline(self, row, c1, c2, ch, colour):
        self.put(row, c1, ch * (c2 - c1 + 1), colour)

    def vline(self, col, r1, r2, ch, colour):
        for r in range(r1, r2 + 1):
            self.put(r, col, ch, colour)

    def box(self, r1, c1, r2, c2, colour, double=True):
        h, v, tl, tr, bl, br = ("\xCD", "\xBA", "\xC9", "\xBB", "\xC8", "\xBC") if double else \
                               ("\xC4", "\xB3", "\xDA", "\xBF", "\xC0", "\xD9")
        self.hline(r1, c1 + 1, c2 - 1, h, colour)
        self.hline(r2, c1 + 1, c2 - 1, h, colour)
        self.vline(c1, r1 + 1, r2 - 1, v, colour)
        self.vline(c2, r1 + 1, r2 - 1, v, colour)
        self.put(r1, c1, tl, colour)
        self.put(r1, c2, tr, colour)
        self.put(r2, c1, bl, colour)
        self.put(r2, c2, br, colour)

    def highlight(self, row, col, text, colour, bg=BLACK):
        """The door's word pattern: first letter bright, second plain, rest dark grey."""
        pos = 0
        for i, ch in enumerate(text):
            if ch == " ":
                pos = 0
                self.put(row, col + i, ch, attr(GREY, bg))
                continue
            fg = colour + 8 if pos == 0 else colour if pos == 1 else DGREY
            self.put(row, col + i, ch, attr(fg, bg))
            pos += 1

    def bar(self, row, text_cells):
        """A light grey bar over columns 1-79 with shaded ends, like the door's header."""
        shade = attr(DGREY, GREY)
        self.put(row, 1, "\xDB\xB2\xB1\xB0", shade)
        self.hline(row, 5, COLS - 4, " ", attr(BLACK, GREY))
        self.put(row, COLS - 3, "\xB0\xB1\xB2\xDB", shade)
        width = sum(len(t) for t, _ in text_cells)
        col = 1 + (COLS - width) // 2
        for text, colour in text_cells:
            self.put(row, col, text, colour)
            col += len(text)

    def encode(self):
        return render(self.cells)


def sgr_for(cur, new):
    """The shortest ESC[...m taking attribute cur to new (None: unknown)."""
    fg, bg, bright = new & 7, (new >> 4) & 7, bool(new & 8)
    parts = []
    if cur is None or (cur & 8 and not bright):
        parts.append("0")
        cur = attr(GREY)
    if bright and not cur & 8:
        parts.append("1")
    if fg != cur & 7:
        parts.append("3%d" % ANSI_DIGIT[fg])
    if bg != (cur >> 4) & 7:
        parts.append("4%d" % ANSI_DIGIT[bg])
    return ESC + "[" + ";".join(parts) + "m" if parts else ""


def is_blank(cell):
    ch, a = cell
    return ch == " " and (a >> 4) == 0


def render(cells):
    """Cells -> file bytes: clear, then each row placed with ESC[row;colH."""
    out = [ESC + "[0m" + ESC + "[2J"]
    cur = attr(GREY)
    for row in range(1, ROWS + 1):
        line = cells[row]
        used = [c for c in range(1, COLS + 1) if not is_blank(line[c])]
        if used:
            first, last = used[0], used[-1]
            out.append("%s[%d;%dH" % (ESC, row, first))
            col = first
            while col <= last:
                run = col
                while run <= last and is_blank(line[run]):
                    run += 1
                if run - col >= 4:
                    # A stretch of cleared cells: step over it.
                    out.append("%s[%dC" % (ESC, run - col))
                    col = run
                    continue
                ch, a = line[col]
                if ch != " " or (a >> 4) != (cur >> 4):
                    out.append(sgr_for(cur, a))
                    cur = a
                out.append(ch)
                col += 1
        if cur != attr(GREY):
            out.append(ESC + "[0m")
            cur = attr(GREY)
        if row < ROWS:
            out.append("\r\n")
    data = "".join(out).encode("latin-1")
    assert len(data) < 64000
    return data


# ---------------------------------------------------------------- user list

def bevel(cv, r1, c1, r2, c2):
    """A double frame lit from the top left: light blue there, blue below and right."""
    cv.box(r1, c1, r2, c2, attr(BLUE))
    cv.hline(r1, c1, c2 - 1, "\xCD", attr(LBLUE))
    cv.vline(c1, r1, r2 - 1, "\xBA", attr(LBLUE))
    cv.put(r1, c1, "\xC9", attr(LBLUE))
    cv.put(r1, c2, "\xBB", attr(BLUE))
    cv.put(r2, c1, "\xC8", attr(BLUE))


def heading_strip(cv, row, c1, c2):
    """A blue strip for headings, set off from the frame by half blocks."""
    cv.hline(row, c1 + 1, c2 - 1, " ", attr(WHITE, BLUE))
    cv.put(row, c1, "\xDE", attr(BLUE))
    cv.put(row, c2, "\xDD", attr(BLUE))


def tee(cv, row, c1, c2, fill_colour):
    """A single rule across a bevelled frame."""
    cv.put(row, c1, "\xC7", attr(LBLUE))
    cv.hline(row, c1 + 1, c2 - 1, "\xC4", fill_colour)
    cv.put(row, c2, "\xB6", attr(BLUE))


def user_list():
    cv = Canvas()
    frame = attr(BLUE)
    edge = attr(LBLUE)
    rule = attr(DGREY)

    def panel(c1, c2, title):
        bevel(cv, 2, c1, 21, c2)
        cv.put(2, c1 + 3, "\xB5", edge)
        cv.highlight(2, c1 + 4, " " + title + " ", CYAN)
        cv.put(2, c1 + 6 + len(title), "\xC6", edge)
        heading_strip(cv, 3, c1 + 1, c2 - 1)

    # List box: columns 2-60, rows 2-21; the door fills rows 5-19, columns 4-58.
    panel(2, 60, "the users")
    cv.highlight(3, 5, "alias", CYAN, BLUE)
    cv.highlight(3, 33, "location", CYAN, BLUE)
    cv.put(3, 31, "\xB3", attr(LBLUE, BLUE))
    for r, mid in ((4, "\xC5"), (20, "\xC1")):
        tee(cv, r, 2, 60, rule)
        cv.put(r, 31, mid, rule)

    # Key panel: columns 62-79, inner columns 63-78.
    panel(62, 79, "keys")
    cv.highlight(3, 64, "key", CYAN, BLUE)
    cv.highlight(3, 74, "does", CYAN, BLUE)
    keys = [
        ("up dn", "8 2", "line"),
        ("lt rt", "4 6", "page"),
        ("home", "", "first"),
        ("end", "", "last"),
        None,
        ("g", "", "jump"),
        ("s", "", "find"),
        ("enter", "", "view"),
        ("esc", "", "quit"),
    ]
    tee(cv, 4, 62, 79, rule)
    row = 5
    for entry in keys:
        if entry:
            key, pad, what = entry
            cv.put(row, 64, key, attr(WHITE))
            if pad:
                cv.put(row, 70, pad, attr(DGREY))
            else:
                cv.put(row, 64 + len(key), " " + "\xFA" * (8 - len(key)), attr(DGREY))
            cv.highlight(row, 74, what, GREEN)
        row += 1
    # Record counter and the jump/search prompts: row 16, columns 67-77.
    tee(cv, 15, 62, 79, rule)
    cv.highlight(15, 65, " record ", CYAN)
    cv.put(16, 64, "\xAF", attr(LBLUE))
    cv.put(17, 67, "\xDF" * 11, attr(BLUE))
    tee(cv, 18, 62, 79, rule)
    cv.put(19, 64, "g", attr(WHITE))
    cv.put(19, 66, "a record no.", attr(DGREY))
    cv.put(20, 64, "s", attr(WHITE))
    cv.put(20, 66, "part of alias", attr(DGREY))

    # Row 22 holds the refusal notice from column 15; row 23 a footer bar.
    cv.bar(23, [
        ("enter", attr(BLACK, GREY)), (" view  ", attr(DGREY, GREY)),
        ("g", attr(BLACK, GREY)), (" jump  ", attr(DGREY, GREY)),
        ("s", attr(BLACK, GREY)), (" search  ", attr(DGREY, GREY)),
        ("esc", attr(BLACK, GREY)), (" quit", attr(DGREY, GREY)),
    ])
    return cv.encode()


# -------------------------------------------------------------- user detail

def silhouette(cv, top, left, width, height, fg, bg):
    """A head-and-shoulders portrait in half blocks: two square pixels per cell."""
    cx = width / 2

    def inside(x, y):
        head = (x - cx) ** 2 + (y - 8) ** 2 <= 4.4 ** 2
        neck = abs(x - cx) <= 1.5 and 12 <= y <= 14
        body = ((x - cx) / 8.2) ** 2 + ((y - 2 * height - 1) / 8) ** 2 <= 1
        return head or neck or body

    for r in range(height):
        for c in range(width):
            x = c + 0.5
            up, down = inside(x, 2 * r + 0.5), inside(x, 2 * r + 1.5)
            if up and down:
                cell = ("\xDB", attr(fg, bg))
            elif up:
                cell = ("\xDF", attr(fg, bg))
            elif down:
                cell = ("\xDC", attr(fg, bg))
            else:
                cell = (" ", attr(GREY, bg))
            cv.put(top + r, left + c, cell[0], cell[1])


def user_detail():
    cv = Canvas()
    frame = attr(BLUE)
    edge = attr(LBLUE)
    rule = attr(DGREY)
    label = attr(GREY)
    dots = attr(DGREY)

    cv.bar(1, [("[ ", attr(WHITE, GREY)), ("user details", attr(BLACK, GREY)),
               (" ]", attr(WHITE, GREY))])

    # Outer frame over rows 2-22 with a divider at column 55.
    bevel(cv, 2, 1, 22, COLS)
    cv.put(2, 55, "\xD1", edge)
    cv.vline(55, 3, 21, "\xB3", frame)
    cv.put(22, 55, "\xCF", frame)

    heading_strip(cv, 3, 2, 54)
    cv.highlight(3, 3, "who is this", CYAN, BLUE)
    cv.put(4, 1, "\xC7", edge)
    cv.hline(4, 2, 54, "\xC4", rule)
    cv.put(4, 55, "\xB4", frame)

    # Labels in columns 3-13; values are painted from column 15.
    labels = {5: "alias", 6: "city", 8: "downloads", 9: "download k",
              10: "uploads", 11: "upload k", 13: "calls", 14: "last call"}
    for row, text in labels.items():
        cv.put(row, 3, text, label)
        cv.put(row, 3 + len(text), " " + "\xFA" * (10 - len(text)), dots)
    for row, text in ((7, "transfers"), (12, "activity")):
        cv.put(row, 1, "\xC7", edge)
        cv.put(row, 2, "\xC4", rule)
        cv.highlight(row, 3, text, CYAN)
        cv.hline(row, 4 + len(text), 54, "\xC4", rule)
        cv.put(row, 55, "\xB4", frame)

    cv.put(15, 1, "\xC7", edge)
    cv.hline(15, 2, 54, "\xC4", rule)
    cv.put(15, 55, "\xB4", frame)
    # A quiet note in the lower left.
    cv.highlight(17, 3, "a member of this board", GREEN)
    cv.put(20, 3, "\xFE", attr(LBLUE))
    cv.put(20, 5, "enter", attr(WHITE))
    cv.put(20, 11, "takes you back to the list", attr(GREY))

    # The right panel: an id card with a portrait and a bar code.
    heading_strip(cv, 3, 56, 78)
    cv.highlight(3, 58, "id card", CYAN, BLUE)
    cv.put(4, 55, "\xC3", frame)
    cv.hline(4, 56, 78, "\xC4", rule)
    cv.put(4, 79, "\xB6", frame)
    cv.box(5, 58, 16, 76, attr(DGREY), double=False)
    silhouette(cv, 6, 59, 17, 10, LBLUE, BLUE)
    bars = "\xDB\xDD\xB3\xDE\xDB\xB3\xDD\xDE\xDB\xB3\xDB\xDD\xDE\xB3\xDB\xDE\xDD\xB3\xDB"
    cv.put(18, 58, bars, attr(GREY))
    cv.put(19, 58, bars, attr(GREY))
    cv.put(20, 60, "0 4 2 1 9 9 3 0", attr(DGREY))

    cv.bar(23, [("\xFA\xFA ", attr(DGREY, GREY)), ("r0ck on", attr(BLACK, GREY)),
                (" \xFA\xFA", attr(DGREY, GREY))])
    return cv.encode()


# ------------------------------------------------------------ idle monitor

def idle_monitor():
    cv = Canvas()
    cv.bar(1, [("[ ", attr(WHITE, GREY)), ("heartbeat monitor", attr(BLACK, GREY)),
               (" ]", attr(WHITE, GREY))])
    cv.put(2, 3, "no keys for a while", attr(LRED))
    cv.put(2, 23, "\xFA press any key and you are back", attr(GREY))
    # The trace runs over rows 4-20, columns 1-78: only rules around it.
    cv.hline(3, 1, 78, "\xC4", attr(RED))
    cv.put(3, COLS, "\xBF", attr(RED))
    cv.hline(21, 1, 78, "\xC4", attr(RED))
    cv.put(21, COLS, "\xD9", attr(RED))
    for r in range(4, 21):
        cv.put(r, COLS, "\xB4" if (r - 12) % 4 == 0 else "\xB3", attr(RED))
    cv.put(12, COLS, "<", attr(LRED))
    # Millimetre ticks along the rules.
    for c in range(5, 79, 10):
        cv.put(3, c, "\xC2", attr(RED))
        cv.put(21, c, "\xC1", attr(RED))
    # The counter is drawn black on grey at columns 71-72 of row 22.
    cv.put(22, 3, "\xFE", attr(LRED))
    cv.put(22, 5, "line drops when the count runs out", attr(DGREY))
    cv.put(22, 57, "seconds left", attr(GREY))
    cv.put(22, 70, " -- ", attr(BLACK, GREY))
    cv.bar(23, [])
    return cv.encode()


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    screens = os.path.join(root, "screens")
    os.makedirs(os.path.join(screens, "TXT"), exist_ok=True)
    for name, data in (("TKUL.ANS", user_list()), ("TKULV.ANS", user_detail()),
                       (os.path.join("TXT", "TKEKG.ANS"), idle_monitor())):
        with open(os.path.join(screens, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
