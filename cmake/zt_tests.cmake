# How suites are declared: Qt Test for the window and the dialog, doctest for the Qt-free
# core. A doctest suite marked WINE is part of the Windows core as well: the mingw-w64 build
# compiles the same sources and CTest runs the program under Wine.

set(ZT_UNDER_WINE OFF)
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
  set(ZT_UNDER_WINE ON)
endif()
set(ZT_WINE_PREFIX ${PROJECT_BINARY_DIR}/tests/win/wineprefix)
set(ZT_WINE_STATE ${PROJECT_BINARY_DIR}/tests/win/state)
# Wine turns a program's file names into the system's through the locale's character set: with
# none set (a fresh minimal root, a bare CI environment) a name outside ASCII cannot be made
# and the file is "not found". C.UTF-8 is built into Debian's C library.
set(ZT_WINE_ENV "WINEPREFIX=${ZT_WINE_PREFIX};LC_ALL=C.UTF-8")

# The cross build searches only the mingw sysroot, which has no doctest; the header is taken
# from the host and copied, since adding the host's /usr/include would hide mingw's headers.
find_path(ZT_DOCTEST_DIR doctest/doctest.h NO_CMAKE_FIND_ROOT_PATH REQUIRED)
configure_file(${ZT_DOCTEST_DIR}/doctest/doctest.h
  ${PROJECT_BINARY_DIR}/doctest_include/doctest/doctest.h COPYONLY)
add_library(zt_doctest_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/doctest_main.cpp)
target_include_directories(zt_doctest_main PUBLIC ${PROJECT_BINARY_DIR}/doctest_include)
set_target_properties(zt_doctest_main PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)

set(ZT_TEST_ENV "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")

# zt_add_test(NAME SOURCES src... LIBS lib... [LABELS l...] [TIMEOUT s] [WINE] [SCREENS file])
# A Qt Test suite. It runs with the offscreen Qt platform, so none needs a display. With WINE
# a Windows build with the cross Qt builds it too and runs it under Wine. SCREENS names the
# offscreen platform's JSON configuration (its screens' names and geometries), beside the
# CMakeLists.txt.
function(zt_add_test name)
  cmake_parse_arguments(T "WINE" "TIMEOUT;SCREENS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(WIN32 AND NOT T_WINE)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # Wine passes no QT_ variable on to its programs, so there the platform is an argument.
  if(T_SCREENS)
    # Relative to the test's folder: a Windows path's drive colon would end the platform's
    # argument early.
    configure_file(${T_SCREENS} ${CMAKE_CURRENT_BINARY_DIR}/${T_SCREENS} COPYONLY)
    add_test(NAME ${name} COMMAND ${name} -platform offscreen:configfile=${T_SCREENS}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  elseif(ZT_UNDER_WINE)
    add_test(NAME ${name} COMMAND ${name} -platform offscreen)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ZT_TEST_ENV}" TIMEOUT ${T_TIMEOUT})
  if(ZT_UNDER_WINE)
    list(APPEND T_LABELS win)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "${ZT_WINE_ENV}"
      FIXTURES_REQUIRED "wine_server;com_ports")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# zt_add_doctest(NAME SOURCES src... [LIBS lib...] [LABELS l...] [TIMEOUT s] [WINE]
#                [FIXTURES f...])
# A doctest suite linked with the one shared main. Without WINE it is left out of Windows
# builds; with it, the Windows build runs it too, under Wine when cross-built, where
# FIXTURES names further Wine fixtures.
function(zt_add_doctest name)
  cmake_parse_arguments(T "WINE" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  if(WIN32 AND NOT T_WINE)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_link_libraries(${name} PRIVATE zt_doctest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
    ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${ZT_TEST_ENV}")
  if(ZT_UNDER_WINE)
    list(APPEND T_LABELS win)
    # Setting up the COM pair restarts the Wine server, which must never happen under a
    # running program: every suite waits for it, not only those that use the ports.
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "${ZT_WINE_ENV}"
      FIXTURES_REQUIRED "wine_server;com_ports;${T_FIXTURES}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
