# Installing the program and building its Debian package with CPack.
# The programs keep their build names in the tree (scripts and tests run
# build/app/zembrak_tester) and get their installed names here.
include(GNUInstallDirs)

if(TARGET zembrak_tester)
  install(PROGRAMS $<TARGET_FILE:zembrak_tester> DESTINATION ${CMAKE_INSTALL_BINDIR}
    RENAME zembrak-tester)
  # install(PROGRAMS) is not stripped by an install with strip (CPack's) as targets are.
  if(CMAKE_STRIP AND NOT WIN32)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
        --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zembrak-tester\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  endif()
endif()
# The headless runner, once a target of that name exists.
if(TARGET zembrak-tester-cli)
  install(TARGETS zembrak-tester-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The Debian package; a Windows build installs the program alone.
if(NOT (UNIX AND NOT APPLE))
  return()
endif()

set(CPACK_PACKAGE_NAME zembrak-tester)
set(CPACK_PACKAGE_VENDOR "Zembrak Tester authors")
set(CPACK_PACKAGE_CONTACT "Zembrak Tester maintainers <maintainers@zembrak.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tester for network-to-serial bridge devices")
# CPack puts the summary line in front and indents the rest for the control file.
set(CPACK_PACKAGE_DESCRIPTION [[
Zembrak Tester checks a device that carries bytes between a TCP server and a
UART. It streams blocks of a counting pattern into the TCP connection, the
serial port or both, reads what arrives on either side and shows byte
counters, a log and a status bar, so the throughput of each direction can be
read off the window.

Licence: GPL-3.0-or-later.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A Debian revision, so the package's changelog is changelog.Debian.gz (data/).
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZT_DEB_RELEASE})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # zembrak-tester_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# dpkg-shlibdeps reads the ELF files and names the exact Qt and libc packages they need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time, out of shlibdeps' sight; on Debian 12 the X11
# one is in libqt6gui6, which the link already brings in.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "socat, ser2net, xvfb, xauth")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
