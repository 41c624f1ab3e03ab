#!/usr/bin/env bash
# test_package.sh [DIR [TREE]]: builds the Debian packages (from TREE, a tree already built,
# when given: see package.sh), installs them with apt into a fresh minimal Debian 12 root
# and checks them there as a user would meet them: first the runner's package alone, which
# must bring no Qt and run; then the window's, with its manual page, desktop entry and icon,
# every shared library found, and the window starting under a virtual X server. DIR (build-pkg) keeps the package and a tarball of the bootstrap's
# packages, so a second run downloads only what apt adds. The root is thrown away.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build-pkg}
tree=${2:-}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd) # the clean-up finds the root's processes by its absolute path
suite=bookworm
mirror=http://deb.debian.org/debian
started=$SECONDS

"$here/scripts/deps.sh" debootstrap lintian
debs=$(bash "$here/scripts/package.sh" "$dir" ${tree:+"$tree"} 2>"$dir/package.log") ||
  { tail -30 "$dir/package.log"; exit 1; }
mapfile -t debs <<<"$debs"
cli_deb=${debs[0]}
deb=${debs[1]:?package.sh made no window package}
echo "packages: $cli_deb $deb ($((SECONDS - started)) s)"

# Debian's own checker: its errors fail the test, its warnings are shown.
echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$cli_deb" "$deb"

root=$(mktemp -d "$dir/root.XXXXXX")
chmod 755 "$root" # apt's unprivileged downloader must reach the root's lists
mounts=()
cleanup() {
  local rc=$?
  # Whatever still runs inside the throwaway root was started by this script.
  local p
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then kill -9 "${p#/proc/}" 2>/dev/null || true; fi
  done
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}" || true
  done
  # --one-file-system: should an unmount have failed, nothing of the host is removed.
  rm -rf --one-file-system "$root"
  echo "package install test: $((SECONDS - started)) s"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mountin() { # mountin TYPE DIR: a fresh file system of that type at DIR inside the root
  mkdir -p "$root/$2"
  mount -t "$1" "$1" "$root/$2"
  mounts+=("$root/$2")
}

tarball=$dir/debootstrap-$suite-minbase.tgz
if [ ! -s "$tarball" ]; then
  work=$(mktemp -d "$dir/bootstrap.XXXXXX")
  debootstrap --variant=minbase --make-tarball="$tarball.part" "$suite" "$work" "$mirror" \
    >"$dir/debootstrap.log" 2>&1 || { tail -20 "$dir/debootstrap.log"; rm -rf "$work"; exit 1; }
  rm -rf "$work"
  mv "$tarball.part" "$tarball"
fi
echo "== bootstrap a fresh $suite root ($((SECONDS - started)) s)"
debootstrap --variant=minbase --unpack-tarball="$tarball" "$suite" "$root" "$mirror" \
  >"$dir/debootstrap.log" 2>&1 || { tail -20 "$dir/debootstrap.log"; exit 1; }

# No package may start a service inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mountin proc proc
mountin tmpfs dev/shm
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }

fail() { echo "FAIL: $*"; exit 1; }
cp "$cli_deb" "$deb" "$root/tmp/"
in_root apt-get update -qq

# The runner alone, as a build agent installs it: nothing graphical may come with it.
echo "== apt-get install ./$(basename "$cli_deb") ($((SECONDS - started)) s)"
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$cli_deb")" \
  >"$dir/apt-cli.log" 2>&1 || { tail -30 "$dir/apt-cli.log"; exit 1; }
graphical=$(in_root dpkg-query -W -f='${Package}\n' | grep -E '^(libqt6|qt6-|libqcustomplot|libx11|libxcb|libgl)' || true)
[ -z "$graphical" ] || fail "the runner's package brought: $(tr '\n' ' ' <<<"$graphical")"
echo "runner alone: $(in_root dpkg-query -W -f='${Package}\n' | wc -l) packages, no Qt, no X"
in_root zembrak-tester-cli --version || fail "zembrak-tester-cli --version"
schema=/usr/share/zembrak-tester/cli-json-schema.json
# The root has no python3; the host's reads the schema the manual page points to.
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$root$schema" ||
  fail "$schema is missing or not JSON"
for f in /usr/share/doc/zembrak-tester-cli/copyright /usr/share/doc/zembrak-tester-cli/README.Debian \
  /usr/share/man/man1/zembrak-tester-cli.1.gz; do
  [ -s "$root$f" ] || fail "$f is missing"
done
# A run that fails at once, as on a machine with no such port: a clear line, exit status 2.
set +e
out=$(in_root zembrak-tester-cli --serial /dev/ttyNOSUCH --tcp 127.0.0.1:9 --seconds 1 2>&1)
rc=$?
set -e
[ "$rc" = 2 ] || fail "the runner without a port exited with $rc: $out"
echo "runner without a port: exit 2, $(grep -m1 -i ttyNOSUCH <<<"$out")"

echo "== apt-get install ./$(basename "$deb") ($((SECONDS - started)) s)"
# Without recommends, so the package's own dependencies must be enough; man-db, xvfb and
# xauth are the tools of the checks below.
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" man-db xvfb \
  xauth >"$dir/apt.log" 2>&1 || { tail -30 "$dir/apt.log"; exit 1; }

echo "== checks ($((SECONDS - started)) s)"
page=$(in_root man -w zembrak-tester) || fail "man -w zembrak-tester finds no page"
echo "manual page: $page"
in_root man -w zembrak-tester-cli >/dev/null || fail "man -w zembrak-tester-cli finds no page"
for f in /usr/share/applications/org.zembrak.Tester.desktop \
  /usr/share/icons/hicolor/scalable/apps/org.zembrak.Tester.svg \
  /usr/share/metainfo/org.zembrak.Tester.metainfo.xml /usr/share/doc/zembrak-tester/copyright; do
  [ -s "$root$f" ] || fail "$f is missing"
done
grep -q '^Exec=zembrak-tester$' "$root/usr/share/applications/org.zembrak.Tester.desktop" ||
  fail "the desktop entry does not start zembrak-tester"
# The program and the X11 platform plugin Qt loads at run time.
xcb=$(in_root dpkg -L libqt6gui6 | grep '/platforms/libqxcb\.so$') || fail "no xcb plugin"
for elf in /usr/bin/zembrak-tester "$xcb"; do
  libs=$(in_root ldd "$elf")
  if grep -q 'not found' <<<"$libs"; then fail "$elf: $(grep 'not found' <<<"$libs")"; fi
done
echo "libraries: all found"

# The window must come up and stay up; it is then ended by its PID.
out=$(timeout 60 chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C.UTF-8 \
  xvfb-run -a -s "-nolisten tcp" sh -c '
    zembrak-tester >/tmp/window.log 2>&1 &
    pid=$!
    sleep 2
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"; { wait "$pid"; } 2>/dev/null; echo "window: up for 2 s, ended by PID $pid"
    else
      wait "$pid"; echo "window: exited at once with $?"; cat /tmp/window.log; exit 1
    fi') || fail "$out"
echo "$out"

echo "package install test: passed"
