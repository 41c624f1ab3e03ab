#!/usr/bin/env bash
# runner_rig.sh RUNNER.exe WORKDIR [SECONDS]: the runner's Windows build under Wine through
# the bridge rig: ser2net drives one end of a socat pty pair, Wine's COM5 is the other end
# (tests/win/wine_fixture.sh). First both directions at the window's pacing for SECONDS
# (30): no fault, each direction's rate within 1 % of what the pacing lets through, or where
# that is above the serial line's ceiling, at least the ceiling. Then four pairs at once
# (COM7 to COM10, each its own null-modem, one ser2net), at the window's pacing and at
# --pace max: every direction must pass. Then a
# port that goes away during a run: the pair ends with exit status 1 and one line naming
# the cause.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
runner=$(readlink -f "$1")
work=$2
seconds=${3:-30}
mkdir -p "$work"
work=$(cd "$work" && pwd)
# shellcheck source=rig_common.sh
. "$here/tests/win/rig_common.sh"
wine_env "$work/prefix" "$work/state"
trap rig_exit EXIT
ser2net_pid=

fixture_started=1
bash "$fixture" server-start
port=
start_rig() { # sets port
  bash "$fixture" ports-start
  port=$(free_port)
  ser2net_config "$port" "$(readlink -f "$STATE/ttyA")" >"$work/ser2net.yaml"
  ser2net -n -u -c "$work/ser2net.yaml" </dev/null >"$work/ser2net.log" 2>&1 &
  ser2net_pid=$!
  pids+=("$ser2net_pid")
  wait_until 30 listening "$port" || fail "ser2net did not listen (log: $work/ser2net.log)"
}
stop_rig() {
  end_process "$ser2net_pid"
  wait "$ser2net_pid" 2>/dev/null || true
  bash "$fixture" ports-stop
}

echo "== runner under Wine: both directions at the window's pacing for $seconds s"
start_rig
rc=0
"$wine" "$runner" --serial COM5 --tcp "127.0.0.1:$port" --flow none --seconds "$seconds" \
  --json "Z:$work/report.json" </dev/null >"$work/run.log" 2>&1 || rc=$?
tr -d '\r' <"$work/run.log" | tail -n 12
[ "$rc" = 0 ] || fail "the runner exited $rc"
python3 - "$work/report.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
bad = []
for pair in r["pairs"]:
    for d in pair["directions"]:
        s = d["summary"]
        name = d["direction"]
        print(f'{name}: {s["mean_rate_Bps"]:.0f} B/s of {s["pace_ceiling_Bps"]:.0f} paced '
              f'({100 * s["pace_share"]:.2f} %), faults {s["faults"]}, lost {s["bytes_lost"]}')
        if s["faults"] != 0 or s["bytes_lost"] or s["bytes_corrupted"] or s["bytes_repeated"]:
            bad.append(f"{name}: faults")
        # Where the pacing lets through more than a real line carries (TCP's 819.2 kB/s
        # against 100 kB/s at 1000000 baud), a pty rig runs at whatever ser2net, the pty and
        # Wine's serial path take; the direction must then carry at least the line's ceiling.
        if s["pace_ceiling_Bps"] <= s["line_ceiling_Bps"]:
            if abs(s["pace_share"] - 1) > 0.01:
                bad.append(f"{name}: {100 * s['pace_share']:.2f} % of its pacing")
        elif s["mean_rate_Bps"] < 0.99 * s["line_ceiling_Bps"]:
            bad.append(f"{name}: {s['mean_rate_Bps']:.0f} B/s, below the line's ceiling")
if bad:
    sys.exit("FAIL: " + "; ".join(bad))
PY
stop_rig

echo "== runner under Wine: four pairs at once through one ser2net"
many=4
many_seconds=$((seconds < 10 ? seconds : 10))
pair_args=()
many_ports=()
bridges=()
for ((i = 1; i <= many; i++)); do
  rm -f "$STATE/many$i-A" "$STATE/many$i-B"
  socat -d -d pty,raw,echo=0,link="$STATE/many$i-A" pty,raw,echo=0,link="$STATE/many$i-B" \
    </dev/null >"$work/socat-many$i.log" 2>&1 &
  pids+=($!)
  wait_until 30 test -e "$STATE/many$i-B" || fail "no null-modem $i"
  wait_until 30 test -e "$STATE/many$i-A" || fail "no null-modem $i"
  com=COM$((6 + i))
  bash "$fixture" register "$com" "$STATE/many$i-B"
  p=$(free_port)
  many_ports+=("$p")
  bridges+=("$p" "$(readlink -f "$STATE/many$i-A")")
  pair_args+=(--pair "$com=127.0.0.1:$p")
done
ser2net_config "${bridges[@]}" >"$work/ser2net-many.yaml"
ser2net -n -u -c "$work/ser2net-many.yaml" </dev/null >"$work/ser2net-many.log" 2>&1 &
ser2net_pid=$!
pids+=("$ser2net_pid")
for p in "${many_ports[@]}"; do
  wait_until 30 listening "$p" || fail "ser2net did not listen (log: $work/ser2net-many.log)"
done
# Every direction of every pair passes, with no fault: report.json, pairs wanted.
check_many() {
  python3 - "$1" "$2" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
want = int(sys.argv[2])
bad = []
if len(r["pairs"]) != want:
    bad.append(f'{len(r["pairs"])} pairs reported, not {want}')
for n, pair in enumerate(r["pairs"], 1):
    for d in pair["directions"]:
        s = d["summary"]
        if d["result"] != "pass" or s["faults"] != 0 or s["bytes_lost"]:
            bad.append(f"pair {n} {d['direction']}: {d['result']}, faults {s['faults']}")
print(f'{len(r["pairs"])} pairs, {sum(len(p["directions"]) for p in r["pairs"])} directions')
if bad:
    sys.exit("FAIL: " + "; ".join(bad))
PY
}
# The same pairs at the window's pacing, then as fast as each line takes, where each sender
# waits for room in its window and the loop's reads of the far side free it.
for pace in window max; do
  rc=0
  "$wine" "$runner" "${pair_args[@]}" --flow none --pace "$pace" --seconds "$many_seconds" \
    --json "Z:$work/report-many-$pace.json" </dev/null >"$work/run-many-$pace.log" 2>&1 || rc=$?
  tr -d '\r' <"$work/run-many-$pace.log" | grep -E '^Result|FAIL' | tail -n 8
  [ "$rc" = 0 ] || fail "the runner exited $rc with $many pairs at --pace $pace"
  echo "--pace $pace:"
  check_many "$work/report-many-$pace.json" "$many"
done
end_process "$ser2net_pid"
for p in "${pids[@]}"; do end_process "$p"; done

echo "== runner under Wine: the port goes away during the run"
# COM5 and ser2net's device are two pty pairs joined by a loopback TCP hop, so that COM5's
# pty can go away (its socat ends) while ser2net keeps its device and its connection: what
# the runner meets is the port's loss, not the bridge closing. The listening socat serves
# the hop from a child (fork) and keeps ttyA in itself, so the hop's end leaves ttyA alone.
hop=$(free_port)
rm -f "$STATE/ttyA" "$STATE/ttyB"
socat pty,raw,echo=0,link="$STATE/ttyA" "tcp-listen:$hop,bind=127.0.0.1,reuseaddr,fork" \
  </dev/null >"$work/socat-bridge.log" 2>&1 &
bridge_socat=$!
pids+=("$bridge_socat")
wait_until 30 listening "$hop" || fail "the hop did not listen"
socat "tcp:127.0.0.1:$hop" pty,raw,echo=0,link="$STATE/ttyB" </dev/null >"$work/socat-com5.log" 2>&1 &
com5_socat=$!
pids+=("$com5_socat")
wait_until 30 test -e "$STATE/ttyB" || fail "no pty for COM5"
bash "$fixture" register COM5 "$STATE/ttyB"
port=$(free_port)
sed "s|^  accepter: tcp,127.0.0.1,.*|  accepter: tcp,127.0.0.1,$port|; s|serialdev,[^,]*,|serialdev,$(readlink -f "$STATE/ttyA"),|" \
  "$work/ser2net.yaml" >"$work/ser2net-hop.yaml"
ser2net -n -u -c "$work/ser2net-hop.yaml" </dev/null >"$work/ser2net.log" 2>&1 &
ser2net_pid=$!
pids+=("$ser2net_pid")
wait_until 30 listening "$port" || fail "ser2net did not listen (log: $work/ser2net.log)"
"$wine" "$runner" --serial COM5 --tcp "127.0.0.1:$port" --flow none --seconds 60 \
  </dev/null >"$work/gone.log" 2>&1 &
runner_pid=$!
pids+=("$runner_pid")
# Counting has begun once the first interval line is out.
wait_until 60 grep -q "B/s" "$work/gone.log" || fail "the run did not start (log: $work/gone.log)"
end_process "$com5_socat"
rc=0
wait_until 60 bash -c "! kill -0 $runner_pid 2>/dev/null" || fail "the runner went on without its port"
wait "$runner_pid" || rc=$?
forget "$runner_pid"
end_process "$bridge_socat"
tr -d '\r' <"$work/gone.log" | grep -v '^ *$' | tail -n 16
[ "$rc" = 1 ] || fail "the runner exited $rc, not 1"
# One line, when the port went, names the pair and the port.
errors=$(tr -d '\r' <"$work/gone.log" | grep -c '^\[1\] error: .*COM5' || true)
[ "$errors" = 1 ] || fail "$errors lines name COM5's loss, not one"
echo "runner under Wine: passed"
