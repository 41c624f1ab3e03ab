#!/usr/bin/env bash
# window_rig.sh WINDOW.exe WORKDIR [SECONDS] [PICTURE.png]: the window's Windows build under
# Wine on a virtual X display against the bridge rig (ser2net drives one end of a socat pty
# pair, Wine's COM5 is the other), driven as a user drives it, with the mouse and keyboard:
# the Host and Port edits and the COM box must show their text on the screen, COM5 picked and
# opened at the start-up 1000000 baud, the TCP side connected to ser2net on
# 127.0.0.1, both tests run for SECONDS (30); then the counters must agree both ways, the
# Throughput window show no faulty byte, Rescan and Setup work, and closing the window with
# the port open and a test running end the process with exit status 0. PICTURE gets a
# screenshot of the window and its Throughput window while the tests run.
# Without a window manager Wine's X window is the client area, so the controls' positions
# in the window's layout are the positions to click.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
window=$(readlink -f "$1")
work=$2
seconds=${3:-30}
picture=${4:-}
mkdir -p "$work"
work=$(cd "$work" && pwd)
# shellcheck source=rig_common.sh
. "$here/tests/win/rig_common.sh"
wine_env "$work/prefix" "$work/state"
trap rig_exit EXIT
screenshot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$1"; }
# What the screen showed then, for whoever reads the failure.
rig_on_failure() { [ -z "${DISPLAY:-}" ] || screenshot "$work/failed.png"; }

xvfb_start 1400x1024
fixture_start
port=$(free_port)
ser2net_config "$port" "$(readlink -f "$STATE/ttyA")" >"$work/ser2net.yaml"
ser2net -n -u -c "$work/ser2net.yaml" </dev/null >"$work/ser2net.log" 2>&1 &
pids+=($!)
wait_until 30 listening "$port" || fail "ser2net did not listen"

window_start "$window"
# No window manager places the windows: the main window goes to the left edge, and the
# Throughput window, which opens where the main window is, beside it.
xdotool windowmove --sync "$wid" 0 0

# How many pixel columns of a rectangle of the screen hold ink: pixels far from the
# rectangle's most common colour, its background. An edit's text spans tens of columns, its
# caret one.
ink_columns() { # x y width height
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmdepth 255 >"$work/screen.ppm"
  python3 - "$work/screen.ppm" "$@" <<'PY'
import collections, re, sys
data = open(sys.argv[1], "rb").read()
x, y, w, h = map(int, sys.argv[2:])
m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
width = int(m.group(1))
def lum(px, py):
    o = m.end() + 3 * (py * width + px)
    r, g, b = data[o:o + 3]
    return (299 * r + 587 * g + 114 * b) // 1000
cells = {(px, py): lum(px, py) for px in range(x, x + w) for py in range(y, y + h)}
background = collections.Counter(cells.values()).most_common(1)[0][0]
print(len({px for (px, py), l in cells.items() if abs(l - background) > 100}))
PY
}
shows_text() { # what, x y width height: the inside of an edit, in the window's coordinates
  [ "$(ink_columns "${@:2}")" -ge 8 ]
}
expect_text() { # what, x y width height
  wait_until 30 shows_text "$@" ||
    fail "$1 shows no text: $(ink_columns "${@:2}") columns of ink (picture: $work/failed.png)"
  echo "$1: $(ink_columns "${@:2}") columns of ink"
}

click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
keys() { xdotool windowfocus --sync "$1" key --clearmodifiers "${@:2}"; }
type_into() { # window, x, y, text: replaces an edit's text
  click "$1" "$2" "$3"
  keys "$1" ctrl+a
  xdotool type --delay 20 "$4"
}
clipboard() { xclip -o -selection clipboard 2>/dev/null | tr -d '\r'; }
log_text() { # the window's log, copied as a user copies it
  click "$wid" 400 150
  keys "$wid" ctrl+a ctrl+c
  sleep 0.5
  clipboard
}
has_log() { log_text | grep -qE "$1"; }

# The controls, in the window's own coordinates (app/main_window_layout.cpp).
rescan=(48 34) combo=(110 34) setup=(48 58) open=(120 58)
host=(104 154) tcp_port=(72 178) connect=(132 178) tcp_test=(48 286) com_test=(128 286)

# The insides of the edits, within their borders (the COM box's without its arrow).
host_inside=(51 147 107 15) port_inside=(51 171 43 15) combo_inside=(91 27 42 15)

echo "== the Host and Port edits show their defaults"
expect_text "the Host edit" "${host_inside[@]}"
expect_text "the Port edit" "${port_inside[@]}"

echo "== Rescan, then COM5 picked and opened"
click "$wid" "${rescan[@]}"
type_into "$wid" "${combo[@]}" COM5
keys "$wid" Return
expect_text "the COM box" "${combo_inside[@]}"
click "$wid" "${open[@]}"
wait_until 30 has_log 'COM5' || fail "COM5 did not open: $(log_text | tail -n 5)"

echo "== the TCP side connected to ser2net on 127.0.0.1:$port"
type_into "$wid" "${host[@]}" 127.0.0.1
type_into "$wid" "${tcp_port[@]}" "$port"
click "$wid" "${connect[@]}"
wait_until 30 has_log 'TCP Connected to 127\.0\.0\.1' || fail "no connection: $(log_text | tail -n 5)"

echo "== both tests for $seconds s"
click "$wid" "${tcp_test[@]}"
click "$wid" "${com_test[@]}"
wait_until 30 has_log 'Test2 start' || fail "the COM test did not start"
keys "$wid" ctrl+t
wait_until 60 xdotool search --onlyvisible --name '^Throughput$' >/dev/null 2>&1 ||
  fail "no Throughput window"
tw=$(xdotool search --onlyvisible --name '^Throughput$' | head -n 1)
# It takes the screen's height itself, its report and verdicts in view below its page.
xdotool windowmove --sync "$tw" 700 0
sleep "$seconds"
if [ -n "$picture" ]; then
  screenshot "$picture"
fi
click "$wid" "${tcp_test[@]}"
click "$wid" "${com_test[@]}"
wait_until 30 has_log 'Test2 stop' || fail "the COM test did not stop"

echo "== the counters agree both ways, within what is still in flight"
eval "$(xdotool getwindowgeometry --shell "$tw")"
report() { # the Throughput window's "Copy report", at its foot
  click "$tw" $((WIDTH - 60)) $((HEIGHT - 22))
  sleep 0.5
  clipboard
}
has_report() { report | grep -q 'as received'; }
wait_until 30 has_report || fail "no report from Copy report"
report >"$work/report.txt"
python3 - "$work/report.txt" <<'PY'
import re, sys
report = open(sys.argv[1]).read()
sides = re.findall(r"^(\S+) as received \((\S+ rx)\)[^:\n]*: ([a-z ]+), (\d+) faulty bytes?\n"
                   r"  sent (\d+), received (\d+), in order (\d+).*\n"
                   r"  faults \d+, .*, missing (\d+), in flight (\d+)", report, re.M)
bad = []
for direction, rx, verdict, faulty, sent, received, in_order, missing, flight in sides:
    print(f"{direction} ({rx}): {verdict}, {faulty} faulty; sent {sent}, in order {in_order}, "
          f"in flight {flight}, missing {missing}")
    if verdict != "ok" or int(faulty) or int(missing):
        bad.append(f"{direction}: {verdict}, {faulty} faulty bytes, {missing} missing")
    if int(sent) == 0 or int(in_order) + int(flight) != int(sent):
        bad.append(f"{direction}: sent {sent}, {in_order} in order and {flight} in flight")
if len(sides) != 2:
    bad.append(f"the report has {len(sides)} directions, not 2:\n{report}")
if bad:
    sys.exit("FAIL: " + "; ".join(bad))
PY

echo "== Setup opens the dialog, Escape closes it"
click "$wid" "${setup[@]}"
wait_until 30 bash -c "xdotool search --onlyvisible --name . | grep -vx -e $wid -e $tw | grep -q ." ||
  fail "no dialog"
dialog=$(xdotool search --onlyvisible --name . | grep -vx -e "$wid" -e "$tw" | head -n 1)
keys "$dialog" Escape
wait_until 30 bash -c "! xdotool search --onlyvisible --name . | grep -qx $dialog" ||
  fail "the dialog stayed"

echo "== closed with the port open and the COM test running"
starts() { log_text | grep -c 'Test2 start' || true; }
before=$(starts)
click "$wid" "${com_test[@]}"
more_starts() { [ "$(starts)" -gt "$before" ]; }
wait_until 30 more_starts || fail "the COM test did not start again"
keys "$wid" alt+F4
wait_until 60 bash -c "! kill -0 $window_pid 2>/dev/null" || fail "the window did not end"
rc=0
wait "$window_pid" || rc=$?
[ "$rc" = 0 ] || fail "the window exited $rc"
echo "window under Wine: passed"
