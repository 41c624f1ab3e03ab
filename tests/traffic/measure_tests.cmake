# doctest suites of the stream checker, the rate meter and the line ceiling. They build natively
# and with mingw-w64, where they run under Wine.
if(NOT TARGET zt_doctest_main)
  # The cross build searches only the mingw sysroot, which has no doctest; the header is taken
  # from the host and copied, since adding the host's /usr/include would hide mingw's headers.
  find_path(ZT_DOCTEST_DIR doctest/doctest.h NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  configure_file(${ZT_DOCTEST_DIR}/doctest/doctest.h
    ${CMAKE_BINARY_DIR}/doctest_include/doctest/doctest.h COPYONLY)
  add_library(zt_doctest_main STATIC ${CMAKE_CURRENT_LIST_DIR}/doctest_main.cpp)
  target_include_directories(zt_doctest_main PUBLIC ${CMAKE_BINARY_DIR}/doctest_include)
endif()

function(zt_measure_test name)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE zt_measure zt_doctest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS traffic)
  if(ZT_UNDER_WINE)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "WINEPREFIX=${ZT_WINE_PREFIX}"
      FIXTURES_REQUIRED wine_server
      LABELS "traffic;win")
  endif()
endfunction()

zt_measure_test(test_stream_check)
zt_measure_test(test_rate_meter)
zt_measure_test(test_line_ceiling)
zt_measure_test(test_side_measure)
