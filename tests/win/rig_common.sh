# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # its variables serve the rigs; `here` and `work` are theirs
# Sourced by the Wine rigs (window_rig.sh, runner_rig.sh, stress_serial_tick.sh,
# installer_test.sh): Wine's settings, the bounded wait, the failure line and the clean-up of
# what a rig started, written once. The sourcing script sets `here` to the tree's root.
wine=/usr/lib/wine/wine64
fixture=$here/tests/win/wine_fixture.sh
# The processes the rig started and has not seen end; rig_exit ends them by PID.
pids=()
# Set by a rig whose ports and wineserver come from the fixture, for rig_exit to stop.
fixture_started=

wine_env() { # PREFIX [STATE]
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [ -z "${2:-}" ] || export STATE=$2
}

fixture_start() { # the fixture's wineserver and its COM5/COM6 pair
  fixture_started=1
  bash "$fixture" server-start
  bash "$fixture" ports-start
}

# A child that has ended but not been waited for is still in /proc, as a zombie.
alive() { # PID
  local state
  state=$(awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

forget() { # PID: a process the rig has seen end, so that its number is never signalled again
  local keep=() p
  for p in "${pids[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
  pids=("${keep[@]}")
}

end_process() { # PID: SIGTERM, a short grace, then SIGKILL
  # ser2net whose device has gone ignores SIGTERM for seconds.
  local pid=$1 i
  forget "$pid"
  kill "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 30; i++)); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

# A rig that keeps more to show on failure (a screenshot) defines rig_on_failure.
fail() {
  echo "FAIL: $*" >&2
  if declare -F rig_on_failure >/dev/null; then rig_on_failure || true; fi
  exit 1
}

wait_until() { # seconds, command...: bounded only against a hang
  local limit=$1 t0=$SECONDS
  shift
  until "$@"; do
    ((SECONDS - t0 < limit)) || return 1
    sleep 0.2
  done
}

xvfb_start() { # WIDTHxHEIGHT: a virtual X display of the rig's own in $work, as DISPLAY
  # An earlier run's number would pass the wait below before Xvfb has emptied the file.
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_until 30 test -s "$work/display" || fail "Xvfb did not start"
  DISPLAY=:$(cat "$work/display")
  export DISPLAY
}

window_start() { # EXE: the window's .exe under Wine; sets window_pid and wid once it maps
  "$wine" "$1" </dev/null >"$work/window.log" 2>&1 &
  window_pid=$!
  pids+=("$window_pid")
  wait_until 120 xdotool search --onlyvisible --name '^Zembrak Tester' >/dev/null 2>&1 ||
    fail "the window did not map (log: $work/window.log)"
  wid=$(xdotool search --onlyvisible --name '^Zembrak Tester' | head -n 1)
}

listening() { grep -q "0100007F:$(printf %04X "$1") .* 0A" /proc/net/tcp; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The bridge adds no pacing of its own: no character delay, buffers above one block.
ser2net_config() { # PORT DEVICE [PORT DEVICE...]: ser2net's configuration, one connection a
  # pair, each at the window's 1000000 8N1
  printf '%s\n' '%YAML 1.1' '---'
  local n=0
  while [ $# -ge 2 ]; do
    n=$((n + 1))
    cat <<YAML
connection: &bridge$n
  accepter: tcp,127.0.0.1,$1
  connector: serialdev,$2,1000000n81,local
  options:
    kickolduser: true
    chardelay: false
    dev-to-net-bufsize: 65536
    net-to-dev-bufsize: 65536
YAML
    shift 2
  done
}

# The EXIT trap. A rig with more to undo (a wineserver of its own) defines rig_on_exit.
rig_exit() {
  local rc=$? p
  for p in "${pids[@]}"; do end_process "$p"; done
  if [ -n "$fixture_started" ]; then
    bash "$fixture" ports-stop || true
    bash "$fixture" server-stop || true
  fi
  if declare -F rig_on_exit >/dev/null; then rig_on_exit || true; fi
  exit "$rc"
}
