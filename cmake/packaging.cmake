# Installing the programs and building their Debian packages with CPack: zembrak-tester (the
# window) and zembrak-tester-cli (the runner alone, for build agents with no desktop). The
# programs keep their build names in the tree (scripts and tests run build/zembrak_tester)
# and get their installed names here. Every install rule names its component, "window" or
# "cli", which is the package it lands in.
include(GNUInstallDirs)

if(TARGET zembrak_tester)
  install(PROGRAMS $<TARGET_FILE:zembrak_tester> DESTINATION ${CMAKE_INSTALL_BINDIR}
    RENAME zembrak-tester COMPONENT window)
  # install(PROGRAMS) is not stripped by an install with strip (CPack's) as targets are.
  if(CMAKE_STRIP AND NOT WIN32)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
        --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zembrak-tester\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT window)
  endif()
endif()
# The headless runner, once a target of that name exists.
if(TARGET zembrak-tester-cli)
  install(TARGETS zembrak-tester-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
endif()

# The Debian package; a Windows build installs the program alone.
if(NOT (UNIX AND NOT APPLE))
  return()
endif()

set(CPACK_PACKAGE_NAME zembrak-tester)
set(CPACK_PACKAGE_VENDOR "Zembrak Tester authors")
set(CPACK_PACKAGE_CONTACT "Zembrak Tester maintainers <maintainers@zembrak.invalid>")
# Each package's summary is the first line of its description below: a summary set for all
# would be put in front of both.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A Debian revision, so each package's changelog is changelog.Debian.gz (data/).
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZT_DEB_RELEASE})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

# One .deb per component; a rule without a component would make a third package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET zembrak_tester)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_PACKAGE_SOURCE zembrak-tester)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # <package>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# dpkg-shlibdeps reads each package's ELF files and names the exact libraries they need: the
# runner's are libc and libstdc++ alone, the window's Qt and QCustomPlot.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME zembrak-tester-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "ser2net, socat, python3-jsonschema")
# The first line is the summary; CPack indents the rest for the control file.
set(CPACK_DEBIAN_CLI_DESCRIPTION [[headless runner of the network-to-serial bridge tester
zembrak-tester-cli qualifies a device that carries bytes between a network
side (a TCP server, optionally with RFC 2217) and a UART, without a desktop:
it streams a counting pattern through each direction of one or many bridges
or loopback plugs, checks every byte that arrives, and writes text, JSON,
JUnit and HTML reports with an exit status for CI servers. Sweeps run a
bridge through a list of baud rates and frames.

This package has no graphical dependencies; the window is in zembrak-tester.

Licence: GPL-3.0-or-later.]])

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME zembrak-tester)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION electronics)
# The window's "Save report…" writes the report the runner writes; the runner's package
# carries its schema and manual page, and a user of the window expects the runner too.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
  "zembrak-tester-cli (= ${PROJECT_VERSION}-${ZT_DEB_RELEASE})")
# Qt loads its platform plugins at run time, out of shlibdeps' sight; on Debian 12 the X11
# one is in libqt6gui6, which the link already brings in.
set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS "socat, ser2net, xvfb, xauth")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION [[tester for network-to-serial bridge devices
Zembrak Tester checks a device that carries bytes between a TCP server and a
UART. It streams blocks of a counting pattern into the TCP connection, the
serial port or both, reads what arrives on either side and shows byte
counters, a log and a status bar, so the throughput of each direction can be
read off the window.

The headless runner for scripts and CI servers is in zembrak-tester-cli.

Licence: GPL-3.0-or-later.]])
include(CPack)
