#!/usr/bin/env bash
# cold_run.sh ROOT [CPUS] [COMMIT] [COMMAND]: runs the test command (or COMMAND, another of
# the README's, such as "bash scripts/run.sh") as a new machine would, in a fresh minimal
# Debian 12 root with no packages, caches or build trees, on a clean clone of this checkout's
# COMMIT (default HEAD), pinned to CPUS (a taskset list, default 0,1: two cores, CI's size).
# Prints the command's own output, then the whole run's wall and CPU time. With DISPLAY set,
# the command gets that X display (the host's X sockets are bound into the root).
# The root is left in place (its build trees and logs are worth reading); remove it with
# rm -rf --one-file-system once nothing is mounted in it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=$1
cpus=${2:-0,1}
commit=${3:-HEAD}
command=${4:-bash .ci/run}
suite=bookworm
mirror=http://deb.debian.org/debian
[ "$(id -u)" = 0 ] || { echo "cold_run.sh: needs root (debootstrap, mount, chroot)" >&2; exit 2; }
[ ! -e "$root" ] || { echo "cold_run.sh: $root exists; a cold run needs a new root" >&2; exit 2; }
"$here/scripts/deps.sh" debootstrap

mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}" || true
  done
}
trap cleanup EXIT
bindin() { # bindin DIR: the host's DIR at the same place inside the root
  mkdir -p "$root/$1"
  mount --bind "/$1" "$root/$1"
  mounts+=("$root/$1")
}

debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -20 "$root.debootstrap.log"; exit 1; }
# The machine's own apt settings (a mirror's date checks, say) hold for any root on it.
cp -a /etc/apt/apt.conf.d/. "$root/etc/apt/apt.conf.d/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/proc" "$root/sys"
mount -t proc proc "$root/proc"
mounts+=("$root/proc")
mount -t sysfs sysfs "$root/sys"
mounts+=("$root/sys")
bindin dev
bindin dev/pts
display=()
if [ -n "${DISPLAY:-}" ]; then
  bindin tmp/.X11-unix
  display=(DISPLAY="$DISPLAY")
fi
mount -t tmpfs tmpfs "$root/dev/shm"
mounts+=("$root/dev/shm")

git clone -q --no-local "$here" "$root/src"
git -C "$root/src" checkout -q "$commit"
echo "cold run of $(git -C "$root/src" log -1 --format='%h %s' | cut -c1-72) on CPUs $cpus"
start=$SECONDS
rc=0
# CI's own shape: root, no terminal, CI set, nothing on standard input.
taskset -c "$cpus" /usr/bin/time -f 'whole cold run: %e s wall, %U s user, %S s system' \
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI=true "${display[@]}" \
  bash -c "cd /src && $command" </dev/null || rc=$?
echo "exit status $rc after $((SECONDS - start)) s"
exit "$rc"
