#!/usr/bin/env bash
# The Wine side of the Windows tests, run by CTest as fixture steps:
#   server-start / server-stop   the build's own wineserver, kept running between tests
#   ports-start  / ports-stop    a socat null-modem whose ends are COM5 and COM6 in Wine, and
#                                COM11 and COM12, ptys whose socat each serves to one
#                                connection on 127.0.0.1 (its port in $STATE/hangup.port and
#                                $STATE/hangup-rest.port) and ends with it: a test hangs the
#                                port up by closing that connection
#   register NAME DEVICE         one more port: NAME (COM5...) in Wine is the device DEVICE
# WINEPREFIX names the build's own prefix; STATE is a directory of the build for the links,
# socat's PID and its log.
set -euo pipefail
: "${WINEPREFIX:?}" "${STATE:?}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver

# wineserver inherits whatever output it is given and outlives this script; left on CTest's
# pipes it makes CTest wait for it, so it always gets /dev/null.
start_server() {
    "$server" -p </dev/null >/dev/null 2>&1
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1
    # Qt on Windows sends its messages and Qt Test its results to the debugger unless told
    # otherwise, and Wine passes no QT_ variable of this system on to its programs: so the
    # prefix's own environment tells Qt to write them to the console's streams.
    "$wine" reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f \
        </dev/null >/dev/null 2>&1
    # Wine's own fonts (fonts-wine), Tahoma among them, the face of Windows' dialog font:
    # Debian's Wine 8 looks for them under the name <data dir>\../fonts, which its file
    # system refuses (STATUS_OBJECT_NAME_INVALID), and so finds none; as a font folder of
    # the prefix they are found.
    "$wine" reg add 'HKCU\Software\Wine\Fonts' /v Path /t REG_SZ /d 'Z:\usr\share\wine\fonts' /f \
        </dev/null >/dev/null 2>&1
}

stop_server() {
    "$server" -k </dev/null >/dev/null 2>&1 || true
    "$server" -w </dev/null >/dev/null 2>&1 || true
}

# Only the socat this build started: a PID file left by an interrupted run may by now name
# another process, so its command line must still show this build's links.
stop_socat() {
    if [ -f "$STATE/socat.pid" ]; then
        local pid
        pid=$(cat "$STATE/socat.pid")
        if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "link=$STATE/ttyA"; then
            kill "$pid" 2>/dev/null || true
        fi
        rm -f "$STATE/socat.pid"
    fi
    local name
    for name in hangup hangup-rest; do
        if [ -f "$STATE/$name.pid" ]; then
            local pid
            pid=$(cat "$STATE/$name.pid")
            if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "link=$STATE/tty-$name "; then
                kill "$pid" 2>/dev/null || true
            fi
            rm -f "$STATE/$name.pid" "$STATE/$name.port"
        fi
    done
}

# A pty served to one connection on 127.0.0.1, whose socat ends with it and so takes the
# device away under whoever has it open.
start_hangup() { # name: its files in $STATE are tty-NAME, NAME.port, NAME.pid and NAME.log
    local port
    port=$(free_port)
    socat -d -d pty,raw,echo=0,link="$STATE/tty-$1" "tcp-listen:$port,bind=127.0.0.1,reuseaddr" \
        </dev/null >"$STATE/$1.log" 2>&1 &
    echo $! >"$STATE/$1.pid"
    for _ in $(seq 100); do
        [ -e "$STATE/tty-$1" ] && break
        sleep 0.1
    done
    [ -e "$STATE/tty-$1" ] || { cat "$STATE/$1.log"; exit 1; }
    echo "$port" >"$STATE/$1.port"
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

register_port() { # name, device path
    ln -sfn "$2" "$WINEPREFIX/dosdevices/${1,,}"
    "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$1" /t REG_SZ /d "$2" /f </dev/null >/dev/null 2>&1
}

case "$1" in
server-start)
    mkdir -p "$WINEPREFIX" "$STATE"
    # A server left over from an interrupted run of this build would refuse the new one.
    stop_server
    start_server
    ;;
server-stop)
    stop_server
    ;;
ports-start)
    mkdir -p "$STATE"
    stop_socat
    rm -f "$STATE/ttyA" "$STATE/ttyB" "$STATE/tty-hangup" "$STATE/tty-hangup-rest"
    socat -d -d pty,raw,echo=0,link="$STATE/ttyA" pty,raw,echo=0,link="$STATE/ttyB" \
        </dev/null >"$STATE/socat.log" 2>&1 &
    echo $! >"$STATE/socat.pid"
    for _ in $(seq 100); do
        [ -e "$STATE/ttyA" ] && [ -e "$STATE/ttyB" ] && break
        sleep 0.1
    done
    [ -e "$STATE/ttyA" ] && [ -e "$STATE/ttyB" ] || { cat "$STATE/socat.log"; exit 1; }
    start_hangup hangup
    start_hangup hangup-rest
    # The real device paths, not the links: Wine resolves the registry value itself.
    register_port COM5 "$(readlink -f "$STATE/ttyB")"
    register_port COM6 "$(readlink -f "$STATE/ttyA")"
    register_port COM11 "$(readlink -f "$STATE/tty-hangup")"
    register_port COM12 "$(readlink -f "$STATE/tty-hangup-rest")"
    # Wine reads the port table when its server starts, so the server starts again.
    stop_server
    start_server
    ;;
register)
    register_port "$2" "$(readlink -f "$3")"
    stop_server
    start_server
    ;;
ports-stop)
    stop_socat
    rm -f "$WINEPREFIX/dosdevices/com5" "$WINEPREFIX/dosdevices/com6" \
        "$WINEPREFIX/dosdevices/com11" "$WINEPREFIX/dosdevices/com12"
    ;;
*)
    echo "usage: $0 server-start|server-stop|ports-start|ports-stop|register NAME DEVICE" >&2
    exit 2
    ;;
esac
