# The stream checker, the rate meter, the line ceiling and the steady clock: Qt-free, for the
# window and tests.
add_library(zt_measure STATIC
  ${CMAKE_CURRENT_LIST_DIR}/stream_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rate_meter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_ceiling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tick_observer.cpp)
# line_ceiling.h reads the DCB record through platform/win32_api.h, a header only.
target_include_directories(zt_measure PUBLIC ${PROJECT_SOURCE_DIR})
