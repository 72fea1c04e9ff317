#!/usr/bin/env python3
"""Load: many idle nodes at once, each with its caller on a socketpair.

Starts NODES doors (default 250) on one sample system, each as node N with the drop file
exitinfo.N, waits until every caller has the user list, holds them HOLD seconds (default
60), hangs all callers up at once, and waits for every door to end. Prints the doors'
total CPU, private memory and descriptors per node, and the lost sessions (a door that
did not show the list, did not end within 5 s of the hang-up, ended with a code other
than 0, or left its drop file not whole). Private memory is the private dirty pages of
/proc/<pid>/smaps_rollup. Beside the door's figures the floor: the same
number of `cat` processes holding the same lines, each blocked in a read.

  bench/load.py [--build build] [--nodes 250] [--hold 60]
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

DROP_FILE_SIZE = 1028


def private_kb(pid):
    total = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Private_Dirty:"):
                total += int(line.split()[1])
    return total


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def start(argv, env, cwd, line, line_as_stdin=False):
    """A child with the line as a descriptor of its own (FOSSIL_COM1 names it) and
    /dev/null as its terminal; or with the line as its standard input."""
    if line_as_stdin:
        return subprocess.Popen(argv, env=env, cwd=cwd, stdin=line, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    env = dict(env, FOSSIL_COM1=f"fd:{line.fileno()}")
    return subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            pass_fds=(line.fileno(),))


def reap(procs, deadline):
    """Waits for the children until deadline: {pid: (status, cpu seconds)}."""
    done = {}
    while len(done) < len(procs) and time.monotonic() < deadline:
        for p in procs:
            if p.pid in done:
                continue
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                done[pid] = (status, usage.ru_utime + usage.ru_stime, time.monotonic())
        time.sleep(0.01)
    return done


def figures(name, procs, callers, hold):
    time.sleep(max(0.0, hold))
    mem, fds, early = [], [], set()
    for p in procs:
        try:
            mem.append(private_kb(p.pid))
            fds.append(descriptors(p.pid))
        except OSError:
            early.add(p.pid)  # ended before the hang-up: a lost session
    if len(mem) < len(procs):
        print(f"{name}: {len(procs) - len(mem)} ended before the hang-up")
    hangup = time.monotonic()
    for c in callers:
        c.close()
    done = reap(procs, hangup + 5)
    for p in procs:
        if p.pid not in done:
            p.kill()
    cpu = sum(d[1] for d in done.values())
    slowest = max((d[2] - hangup for d in done.values()), default=float("nan"))
    print(f"{name:6} total CPU {cpu:7.2f} s   private memory {sum(mem) / len(mem):7.0f} KB/node   "
          f"descriptors {sum(fds) / len(fds):4.1f}/node   last exit {slowest:5.2f} s after the hang-up")
    return done, early


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--nodes", type=int, default=250)
    ap.add_argument("--hold", type=float, default=60)
    args = ap.parse_args()
    door = os.path.abspath(os.path.join(args.build, "vurirud"))
    mksample = os.path.abspath(os.path.join(args.build, "mksample"))
    screens = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "screens"))
    work = tempfile.mkdtemp(prefix="vurirud-load-")
    try:
        subprocess.run([mksample, work, "--users", "100", "--exitinfo", "1", "--baud", "38400",
                        "--comport", "1", "--screens", screens], check=True)
        for n in range(2, args.nodes + 1):
            shutil.copy(os.path.join(work, "exitinfo.1"), os.path.join(work, f"exitinfo.{n}"))
        env = dict(os.environ, EZY=work)
        env.pop("TASK", None)

        callers, procs = [], []
        t0 = time.monotonic()
        for n in range(1, args.nodes + 1):
            ours, theirs = socket.socketpair()
            procs.append(start([door, f"/N{n}"], env, work, theirs))
            theirs.close()
            callers.append(ours)
        # Every caller reads until the list's page has come and the line is quiet.
        shown = [0] * args.nodes
        deadline = time.monotonic() + 60
        for c in callers:
            c.setblocking(False)
        while time.monotonic() < deadline and min(shown) < 2000:
            for i, c in enumerate(callers):
                try:
                    shown[i] += len(c.recv(65536))
                except BlockingIOError:
                    pass
            time.sleep(0.05)
        started = time.monotonic() - t0
        print(f"{args.nodes} nodes showed the list in {started:.1f} s; holding {args.hold:.0f} s")
        done, early = figures("door", procs, callers, args.hold)
        lost = 0
        for i, p in enumerate(procs):
            n = i + 1
            status = done.get(p.pid, (None,))[0]
            name = os.path.join(work, f"exitinfo.{n}")
            whole = os.path.getsize(name) == DROP_FILE_SIZE and not os.path.exists(name + ".$$$")
            ended_well = status is not None and os.waitstatus_to_exitcode(status) == 0
            if shown[i] < 2000 or p.pid in early or not ended_well or not whole:
                lost += 1
        print(f"lost sessions: {lost}")

        # The floor: cat holding each line, blocked in a read, for the same time.
        callers, procs = [], []
        for n in range(args.nodes):
            ours, theirs = socket.socketpair()
            procs.append(start(["cat"], env, work, theirs, line_as_stdin=True))
            theirs.close()
            callers.append(ours)
        time.sleep(1)
        figures("floor", procs, callers, args.hold - 1)
        return 0 if lost == 0 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
