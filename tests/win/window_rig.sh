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
# Then the window at each of Windows' usual scales (96, 120 and 144 dpi) on a 1280x1024 and a
# 1920x1080 screen (ZT_RIG_SCALES, SCREEN:DPI pairs; empty for none): it, the Setup dialog and
# the Throughput window whole on the screen, the window at its design position scaled unless
# that would put some of it off the screen, then moved just enough, and the Host and Port
# edits and the COM box showing their text; the screenshots stay in WORKDIR/scales.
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
xvfb_pid=${pids[-1]}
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
# The rectangle x y width height of the window's design, in the screen's pixels of a window
# whose client area is at left, top and drawn at dpi: Qt rounds each edge to the nearest pixel.
scaled() { # left top dpi x y width height
  python3 -c 'import sys
l, t, d, x, y, w, h = map(int, sys.argv[1:])
e = lambda v: int(v * d / 96 + 0.5)
print(l + e(x), t + e(y), e(x + w) - e(x), e(y + h) - e(y))' "$@"
}
shows_text() { # what, x y width height: the inside of an edit, in the screen's pixels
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
forget "$window_pid"
[ "$rc" = 0 ] || fail "the window exited $rc"
echo "window under Wine: passed"

# At each scale, on a fresh X screen of that size: Wine's DPI is its LogPixels, read by each
# program as it starts.
set_dpi() { "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
  </dev/null >/dev/null 2>&1; }
on_screen() { # what, window id[, pixels it may reach past the bottom]: the whole window on
  # the screen
  local WIDTH HEIGHT X Y
  eval "$(xdotool getwindowgeometry --shell "$2")"
  echo "$1: ${WIDTH}x${HEIGHT} at $X,$Y"
  if [ "$X" -lt 0 ] || [ "$Y" -lt 0 ] || [ $((X + WIDTH)) -gt "$screen_w" ] ||
    [ $((Y + HEIGHT)) -gt $((screen_h + ${3:-0})) ]; then
    fail "$1 runs off the ${screen_w}x${screen_h} screen: ${WIDTH}x${HEIGHT} at $X,$Y"
  fi
}
other_window() { # the one visible window that is neither of the ids given
  local ids=() w
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    case " $* " in *" $w "*) ;; *) ids+=("$w") ;; esac
  done
  [ ${#ids[@]} = 1 ] && echo "${ids[0]}"
}
scale_pictures=$work/scales
mkdir -p "$scale_pictures"
looks_at() { # SCREEN DPI
  local screen=$1 dpi=$2 name=$1-$2dpi X Y WIDTH HEIGHT
  echo "== the window on a $screen screen at $dpi dpi"
  set_dpi "$dpi"
  window_start "$window"
  on_screen "the window" "$wid"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  local left=$X top=$Y
  # Its design position scaled, or as near it as the screen allows: moved, it may stop a pixel
  # of its own short of the edge (two of the screen's), for the rounding between the two.
  # Without a window manager the X window is the client area and Windows' frame is not drawn.
  read -r want_x want_y _ _ < <(scaled 0 0 "$dpi" 581 181 1 1)
  placed() { # at, wanted, length, the screen's length
    if [ $(($2 + $3)) -le "$4" ]; then
      [ $(($1 - $2)) -le 1 ] && [ $(($2 - $1)) -le 1 ]
    else
      [ $(($1 + $3)) -le "$4" ] && [ $(($1 + $3)) -ge $(($4 - 2)) ]
    fi
  }
  if ! placed "$left" "$want_x" "$WIDTH" "$screen_w" ||
    ! placed "$top" "$want_y" "$HEIGHT" "$screen_h"; then
    fail "the window at $left,$top, ${WIDTH}x${HEIGHT}: not its design position $want_x,$want_y" \
      "nor moved just enough to be whole on the ${screen_w}x${screen_h} screen"
  fi
  # The insides of the edits, within their borders (the COM box's without its arrow).
  # shellcheck disable=SC2046 # the rectangle's four numbers
  expect_text "the Host edit" $(scaled "$left" "$top" "$dpi" 51 147 107 15)
  # shellcheck disable=SC2046
  expect_text "the Port edit" $(scaled "$left" "$top" "$dpi" 51 171 43 15)
  # shellcheck disable=SC2046
  expect_text "the COM box" $(scaled "$left" "$top" "$dpi" 91 27 42 15)
  screenshot "$scale_pictures/$name-window.png"

  # shellcheck disable=SC2046
  click "$wid" $(scaled 0 0 "$dpi" 48 58 0 0 | cut -d' ' -f1,2)
  wait_until 30 other_window "$wid" >/dev/null || fail "no Setup dialog"
  local dialog
  dialog=$(other_window "$wid")
  on_screen "the Setup dialog" "$dialog"
  screenshot "$scale_pictures/$name-setup.png"
  keys "$dialog" Escape
  wait_until 30 bash -c "! xdotool search --onlyvisible --name . | grep -qx $dialog" ||
    fail "the dialog stayed"

  keys "$wid" ctrl+t
  wait_until 60 xdotool search --onlyvisible --name '^Throughput$' >/dev/null 2>&1 ||
    fail "no Throughput window"
  local tw
  tw=$(xdotool search --onlyvisible --name '^Throughput$' | head -n 1)
  # It takes the screen's height in its own pixels, which at 150 % of 1024 is 1024.5 screen
  # pixels: its last row of pixels, below its controls, may be one past the screen's.
  on_screen "the Throughput window" "$tw" 1
  screenshot "$scale_pictures/$name-throughput.png"

  # Keys go to the window Wine holds active, and the Throughput window may lie over the log:
  # so it is closed first, then the main window made active by a click on its log.
  keys "$tw" alt+F4
  wait_until 30 bash -c "! xdotool search --onlyvisible --name '^Throughput$' | grep -qx $tw" ||
    fail "the Throughput window stayed"
  # shellcheck disable=SC2046
  click "$wid" $(scaled 0 0 "$dpi" 400 150 0 0 | cut -d' ' -f1,2)
  keys "$wid" alt+F4
  wait_until 60 bash -c "! kill -0 $window_pid 2>/dev/null" || fail "the window did not end"
  local rc=0
  wait "$window_pid" || rc=$?
  forget "$window_pid"
  [ "$rc" = 0 ] || fail "the window exited $rc"
}
scales=${ZT_RIG_SCALES-1280x1024:96 1280x1024:120 1280x1024:144 1920x1080:96 1920x1080:120 1920x1080:144}
shown=
for pair in $scales; do
  screen=${pair%:*}
  if [ "$screen" != "$shown" ]; then
    # A new X screen, and a Wine server whose programs have not met the one before.
    bash "$fixture" server-stop
    end_process "$xvfb_pid"
    xvfb_start "$screen"
    xvfb_pid=${pids[-1]}
    bash "$fixture" server-start
    screen_w=${screen%x*} screen_h=${screen#*x} shown=$screen
  fi
  looks_at "$screen" "${pair#*:}"
done
set_dpi 96
[ -z "$scales" ] || echo "the window at each scale: passed (pictures: $scale_pictures)"
