#!/usr/bin/env python3
"""run_guide.py GUIDE SOURCE BUILD: runs a guide's shell blocks in the order a reader meets
them, as a reader would type them, and fails where one of them does not work as written.

A block whose first comment says "leave it running" ends with a command that stays up (the
timed line, the bridge): everything before that line runs to its end, the line itself in the
background, and the next block waits for what it makes (the line's two device links, the
bridge's listening port). A block that starts the window is left out: it needs a person.
Lines shown with a "$ " prompt are the runner's commands; each must exit 0 and print "Result:
PASS" (a run of a few seconds instead of the guide's ten).

So that two runs, or a reader's own rig, never meet, the device links, the bridge's port and
its configuration file are moved to this run's own folder and a free port; the build folder is
BUILD. Every process started is ended by its process group when the run ends, passed or not.
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

guide, source, build = sys.argv[1], sys.argv[2], sys.argv[3]


def blocks(text):
    """The fenced blocks of a markdown page, in order."""
    return re.findall(r"^```[a-z]*\n(.*?)^```", text, re.M | re.S)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, ready, seconds=120):
    """Polls until ready() holds: the event is a file or a port appearing, not a duration."""
    end = time.monotonic() + seconds
    while not ready():
        for p in started:
            if p.poll() is not None:
                sys.exit(f"FAIL: {what}: the command ended with {p.returncode} first")
        if time.monotonic() > end:
            sys.exit(f"FAIL: {what} did not come within {seconds} s")
        time.sleep(0.05)


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


started = []
work = tempfile.mkdtemp(prefix="zt-guide-")
port = free_port()
subst = [
    ("/dev/ttyV0", f"{work}/ttyV0"),
    ("/dev/ttyV1", f"{work}/ttyV1"),
    ("/tmp/bridge.yaml", f"{work}/bridge.yaml"),
    ("127.0.0.1:12345", f"127.0.0.1:{port}"),
    ("127.0.0.1,12345", f"127.0.0.1,{port}"),
    ("scripts/build.sh build ", f"scripts/build.sh {build} "),
    ("./build/", f"{build}/"),
]


def local(text):
    for a, b in subst:
        text = text.replace(a, b)
    return text


def run(script, what):
    print(f"== {what}", flush=True)
    r = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=source)
    if r.returncode != 0:
        sys.exit(f"FAIL: {what}: exit status {r.returncode}")


def background(line, what):
    print(f"== {what} (left running)", flush=True)
    log = open(f"{work}/{len(started)}.log", "w")
    started.append(subprocess.Popen(["bash", "-c", "exec " + line], cwd=source, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True))


def stop_all():
    for p in started:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGTERM)
    for p in started:
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


try:
    ran = 0
    for raw in blocks(open(guide, encoding="utf-8").read()):
        block = local(raw)
        first = block.splitlines()[0] if block.strip() else ""
        if "scripts/run.sh" in block:
            print("== left out: the window (needs a person)", flush=True)
            continue
        if "leave it running" in first:
            lines = block.rstrip("\n").split("\n")
            last = re.sub(r"\s+#.*$", "", lines[-1])
            if len(lines) > 1:
                run("\n".join(lines[:-1]), first)
            background(last, first)
            if "zt-timed-line" in last:
                wait_for("the timed line's links",
                         lambda: all(os.path.exists(f"{work}/{n}") for n in ("ttyV0", "ttyV1")))
            elif "ser2net" in last:
                wait_for("the bridge's port", lambda: port_open(port))
            ran += 1
            continue
        commands = [l[2:] for l in block.splitlines() if l.startswith("$ ")]
        for c in commands:
            c = c + " --seconds 3"
            print(f"== {c}", flush=True)
            r = subprocess.run(["bash", "-c", c], cwd=source, capture_output=True, text=True)
            print(r.stdout[-3000:], r.stderr[-1000:], sep="\n", flush=True)
            if r.returncode != 0 or "Result: PASS" not in r.stdout:
                sys.exit(f"FAIL: {c}: exit status {r.returncode}")
            ran += 1
    if ran < 3:
        sys.exit(f"FAIL: only {ran} of the guide's blocks were found to run")
    print("the guide works as written")
finally:
    stop_all()
