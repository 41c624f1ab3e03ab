#!/usr/bin/env bash
# build_qt_win.sh [--sources-only | --configure-only | --prefix]
# Cross-builds, from Debian's own source packages, the part of Qt 6 for Windows that the
# tester uses, and QCustomPlot against it, into a cache folder named by the Qt version and
# the build's switches. With that folder present it does nothing.
#   --prefix          prints the cache folder and exits (nothing is built)
#   --sources-only    fetches Debian's sources and stops (the only steps that use apt)
#   --configure-only  runs every step up to Qt's configure, to try the switches quickly
# ZT_QT_WIN_CACHE     parent of the cache folder (default /var/cache/zembrak-tester)
# ZT_QT_WIN_WORK      sources, build trees and logs (default /var/tmp/zembrak-tester/qt-win)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

qt_version=6.4.2
qt_orig=qt6-base_${qt_version}+dfsg.orig.tar.xz
qcp_version=2.1.0+dfsg1
triple=x86_64-w64-mingw32

qt_optimize="-Os -DNDEBUG"
# Only what the window, the runner and their Qt Test suites load, and of that only what they
# use: each switch below leaves out code that nothing in app/, settings_dialog/, cli/, tests/
# or QCustomPlot calls (checked by the Windows build, its suites and the rigs under Wine).
# OpenGL is off as configure's -no-opengl puts it (INPUT_opengl=no): FEATURE_opengl=OFF
# alone leaves dynamic OpenGL on, and 6.4.2's Windows platform plugin then does not compile;
# the tester's windows are raster ones. PrintSupport served only QCustomPlot's PDF export,
# which the tester does not use (scripts/qcustomplot_win_patches). The +dfsg tarball has no
# wintab, so tablet events are off.
qt_switches=(
  -DCMAKE_BUILD_TYPE=Release
  # -Os instead of Qt's -O2 (QCustomPlot's too): the whole build measured 13 % less CPU. -O1
  # measured 17 %, but it stops inlining the small container and string accessors that Qt's
  # code is made of, where -Os still inlines them (docs/windows.md, "Figures").
  -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON
  "-DCMAKE_C_FLAGS_RELEASE=$qt_optimize"
  "-DCMAKE_CXX_FLAGS_RELEASE=$qt_optimize"
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DINPUT_opengl=no
  -DFEATURE_opengl=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_pdf=OFF
  -DFEATURE_testlib=ON
  -DFEATURE_sql=OFF
  -DFEATURE_network=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_vulkan=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_direct2d=OFF
  -DFEATURE_gif=OFF
  -DFEATURE_jpeg=OFF
  -DFEATURE_ico=OFF
  -DFEATURE_textmarkdownreader=OFF
  -DFEATURE_textmarkdownwriter=OFF
  -DFEATURE_textodfwriter=OFF
  -DFEATURE_sessionmanager=OFF
  # Qt Core
  -DFEATURE_mimetype=OFF
  -DFEATURE_xmlstream=OFF
  -DFEATURE_sharedmemory=OFF
  -DFEATURE_systemsemaphore=OFF
  -DFEATURE_commandlineparser=OFF
  -DFEATURE_identityproxymodel=OFF
  -DFEATURE_transposeproxymodel=OFF
  -DFEATURE_concatenatetablesproxymodel=OFF
  -DFEATURE_hijricalendar=OFF
  -DFEATURE_islamiccivilcalendar=OFF
  -DFEATURE_jalalicalendar=OFF
  -DFEATURE_gestures=OFF
  # Qt Gui
  -DFEATURE_systemtrayicon=OFF
  -DFEATURE_whatsthis=OFF
  -DFEATURE_movie=OFF
  -DFEATURE_undocommand=OFF
  -DFEATURE_undostack=OFF
  -DFEATURE_undogroup=OFF
  # Qt Widgets
  -DFEATURE_scroller=OFF
  -DFEATURE_graphicsview=OFF
  -DFEATURE_mdiarea=OFF
  -DFEATURE_dockwidget=OFF
  -DFEATURE_calendarwidget=OFF
  -DFEATURE_datetimeedit=OFF
  -DFEATURE_textbrowser=OFF
  -DFEATURE_syntaxhighlighter=OFF
  -DFEATURE_wizard=OFF
  -DFEATURE_fontdialog=OFF
  -DFEATURE_colordialog=OFF
  -DFEATURE_errormessage=OFF
  -DFEATURE_progressdialog=OFF
  -DFEATURE_lcdnumber=OFF
  -DFEATURE_dial=OFF
  -DFEATURE_splashscreen=OFF
  -DFEATURE_keysequenceedit=OFF
  -DFEATURE_toolbox=OFF
  -DFEATURE_fontcombobox=OFF
  -DFEATURE_commandlinkbutton=OFF
  -DFEATURE_datawidgetmapper=OFF
  -DFEATURE_columnview=OFF
)
# The targets those are made of; CMake's install then copies only what was built.
qt_targets=(
  Core Gui Widgets Test EntryPointImplementation
  QWindowsIntegrationPlugin QOffscreenIntegrationPlugin QWindowsVistaStylePlugin
)

# The compiler is part of what the binaries are, so it names the folder too.
compiler_version=$("$triple-g++-posix" -dumpfullversion 2>/dev/null || echo none)
# So are our patches of the sources.
key=$({
  printf '%s\n' "$qt_version" "$qcp_version" "$compiler_version" "${qt_switches[@]}" \
    "${qt_targets[@]}"
  cat "$here"/scripts/qt_win_patches/*.patch "$here"/scripts/qcustomplot_win_patches/*.patch
} | sha256sum | cut -c1-12)
cache_root=${ZT_QT_WIN_CACHE:-/var/cache/zembrak-tester}
prefix=$cache_root/qt-win-$qt_version-$key
work=${ZT_QT_WIN_WORK:-/var/tmp/zembrak-tester/qt-win}
logs=$work/logs
stamp=$prefix/.complete

if [ "${1:-}" = --prefix ]; then
  echo "$prefix"
  exit 0
fi
configure_only=false
[ "${1:-}" = --configure-only ] && configure_only=true
sources_only=false
[ "${1:-}" = --sources-only ] && sources_only=true

# Two test runs on one machine (two clones, or CI beside a developer) would otherwise build
# into the same tree from two ninja processes at once: the second waits, then finds the
# cache. The lock is the kernel's, so a run that is killed lets go of it.
mkdir -p "$cache_root"
exec 9>"$cache_root/qt-win-$qt_version-$key.lock"
if ! flock -n 9; then
  echo "Qt $qt_version for Windows: another run is building it; waiting for it"
  flock 9
fi
if [ -f "$stamp" ]; then
  echo "Qt $qt_version for Windows and QCustomPlot: cached in $prefix"
  exit 0
fi

qt_build=$work/build-qtbase-$key
started=$(date +%s)
# The steps' output goes to their logs; fd 3 keeps the terminal for progress lines.
exec 3>&1
# step NAME COMMAND...: runs one step with its output in its own log, says how long it took,
# and on failure names the step and the log.
step() {
  local name=$1
  shift
  local log=$logs/$name.log t0=$(date +%s)
  echo "== $name (log: $log)"
  if ! "$@" >"$log" 2>&1; then
    echo "FAILED: step '$name' after $(($(date +%s) - t0)) s; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
  echo "   $name: $(($(date +%s) - t0)) s"
}

# Ninja prints one line a compile; the step shows how far it is once a minute.
progress() { # log, pid
  local t0=$SECONDS shown=
  while kill -0 "$2" 2>/dev/null; do
    sleep 60
    local last
    last=$(grep -o '^\[[0-9]*/[0-9]*\]' "$1" 2>/dev/null | tail -n 1 || true)
    [ -z "$last" ] || [ "$last" = "$shown" ] || echo "   ... $last after $(((SECONDS - t0) / 60)) min" >&3
    shown=$last
  done
}
with_progress() { # log, command...
  local log=$1
  shift
  "$@" &
  local pid=$!
  progress "$log" "$pid" &
  local watcher=$!
  local rc=0
  wait "$pid" || rc=$?
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  return $rc
}

mkdir -p "$logs" "$cache_root"
src=$work/src
mkdir -p "$src"

# Debian's source index beside the machine's own entry: the same archive, suite bookworm.
add_sources() {
  local list=/etc/apt/sources.list.d/zembrak-tester-src.sources
  local uris
  uris=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
  uris=${uris:-http://deb.debian.org/debian}
  local want
  want=$(printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
    "$uris" /usr/share/keyrings/debian-archive-keyring.gpg)
  if [ ! -f "$list" ] || [ "$(cat "$list")" != "$want" ]; then
    printf '%s\n' "$want" >"$list"
    apt-get update
  elif ! apt-cache showsrc qt6-base 2>/dev/null | grep -q "^Version: $qt_version"; then
    apt-get update
  fi
}

download() {
  cd "$src"
  [ -f "$qt_orig" ] || apt-get source --download-only qt6-base
  ls qcustomplot_"$qcp_version"-*.debian.tar.* >/dev/null 2>&1 ||
    apt-get source --download-only qcustomplot
  [ -f "$qt_orig" ] || {
    echo "Debian's qt6-base source is not $qt_version: $(ls qt6-base_*)"
    return 1
  }
}

unpack() {
  cd "$src"
  rm -rf qtbase-everywhere-src-"$qt_version" qcustomplot
  tar xf "$qt_orig"
  mkdir qcustomplot
  tar xf qcustomplot_"$qcp_version".orig.tar.* -C qcustomplot --strip-components=1
  tar xf qcustomplot_"$qcp_version"-*.debian.tar.* -C qcustomplot
  # Without it Qt 6's moc rejects the header's QCP namespace.
  (cd qcustomplot && patch -p1 <debian/patches/02_fix_header_build.patch)
  # Ours, for a Qt without PrintSupport (scripts/qcustomplot_win_patches).
  local p
  for p in "$here"/scripts/qcustomplot_win_patches/*.patch; do
    patch -d qcustomplot -p1 <"$p"
  done
}

# Our fixes to Qt's source for the switches above (scripts/qt_win_patches); each is applied
# once, also to sources a cut-short run left unpacked.
patch_qt() {
  local tree=$src/qtbase-everywhere-src-$qt_version p
  for p in "$here"/scripts/qt_win_patches/*.patch; do
    if patch -d "$tree" -p1 -R -s -f --dry-run <"$p" >/dev/null; then
      echo "already applied: $(basename "$p")"
    else
      patch -d "$tree" -p1 -f <"$p"
    fi
  done
}

# The toolchain goes into the cache folder: Qt's installed CMake files refer to it.
toolchain=$prefix/lib/cmake/$triple.cmake
write_toolchain() {
  mkdir -p "$(dirname "$toolchain")"
  cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

configure_qt() {
  write_toolchain
  rm -rf "$qt_build"
  cmake -S "$src/qtbase-everywhere-src-$qt_version" -B "$qt_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "${qt_switches[@]}"
}

build_qt() {
  local log=$logs/build-qt.log
  with_progress "$log" cmake --build "$qt_build" --target "${qt_targets[@]}" -j "$(nproc)"
}

install_qt() {
  # Every folder's own install rules, except those of what was not built (OpenGL, the
  # minimal platform plugin, the framebuffer support), which would miss their files.
  local skip='^\./(config\.tests|doc|src/opengl|src/openglwidgets|src/plugins/platforms/minimal|src/platformsupport/(devicediscovery|fbconvenience))(/|$)'
  local d
  for d in $(cd "$qt_build" && find . -name cmake_install.cmake -printf '%h\n' | sort); do
    [[ $d =~ $skip ]] && continue
    echo "-- installing $d"
    (cd "$qt_build/$d" && cmake -DCMAKE_INSTALL_LOCAL_ONLY=ON -P cmake_install.cmake)
  done
}

qcp_build=$work/build-qcustomplot-$key
build_qcustomplot() {
  rm -rf "$qcp_build"
  cmake -S "$here/cmake/qcustomplot" -B "$qcp_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="$qt_optimize" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQCP_SOURCE_DIR="$src/qcustomplot" -DQCP_PRINTSUPPORT=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$qcp_build" -j "$(nproc)"
  cmake --install "$qcp_build"
}

# Sources already here need no look at apt's index: a run started beside an apt install
# (the test command's) then never touches apt at all.
if [ -f "$src/$qt_orig" ] && ls "$src"/qcustomplot_"$qcp_version"-*.debian.tar.* >/dev/null 2>&1; then
  echo "== sources, download: done by an earlier run ($src)"
else
  step sources add_sources
  step download download
fi
if $sources_only; then
  exit 0
fi
# A run that was cut short goes on where it stopped: the sources stay unpacked and ninja
# resumes its build tree, whose folder is named by the same hash.
# The patches come before Qt's configure: one of them changes a CMakeLists.txt.
if [ -f "$qt_build/build.ninja" ]; then
  echo "== unpack, configure-qt: done by an earlier run ($qt_build)"
  step patch-qt patch_qt
else
  step unpack unpack
  step patch-qt patch_qt
  step configure-qt configure_qt
fi
if $configure_only; then
  echo "Configured in $qt_build; see $logs/configure-qt.log"
  exit 0
fi
step build-qt build_qt
step install-qt install_qt
step build-qcustomplot build_qcustomplot
touch "$stamp"
echo "Qt $qt_version for Windows and QCustomPlot in $prefix: $(($(date +%s) - started)) s"
