# Cross-builds the Qt-free core for 64-bit Windows with Debian's mingw-w64 (posix threads),
# and lets CTest run the resulting .exe tests through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ZT_QT_WIN_PREFIX names the Qt for Windows that scripts/build_qt_win.sh cross-built (with
# QCustomPlot in it); with it the window is built too. Qt's host tools (moc, rcc, uic) are
# the host's own Qt of the same version.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZT_QT_WIN_PREFIX)
if(ZT_QT_WIN_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZT_QT_WIN_PREFIX})
  set(QT_HOST_PATH /usr CACHE PATH "")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
  # Qt's DLLs link the GCC runtime DLLs, so the programs share them: they are deployed next
  # to each .exe (cmake/windows/windows_programs.cmake).
else()
  # Without -static the programs still need libwinpthread-1.dll and the GCC runtime DLLs,
  # which Wine does not find next to them.
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
endif()

# Debian installs no wine64 on the PATH; the 64-bit loader lives in /usr/lib/wine.
# Mono and Gecko are switched off so that a fresh prefix does not ask to install them.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= /usr/lib/wine/wine64)
