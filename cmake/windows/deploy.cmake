# cmake -P deploy.cmake: puts next to Windows programs the DLLs and Qt plugins they load,
# found by walking the imports of the programs and of the plugins with the cross objdump,
# so the list follows the link instead of being kept by hand.
#   EXES     |-separated programs, all in DEST
#   DEST     the folder they are in
#   PLUGINS  |-separated Qt plugins as <subfolder>/<file>.dll under PLUGIN_DIR; when empty, a
#            program that loads Qt6Gui.dll gets the offscreen platform its tests run on
#   PLUGIN_DIR  the cross Qt's plugins folder
#   DIRS     |-separated folders to look for DLLs in (the cross Qt's bin, the mingw runtime)
#   OBJDUMP  the cross objdump
cmake_minimum_required(VERSION 3.22)
string(REPLACE "|" ";" EXES "${EXES}")
string(REPLACE "|" ";" PLUGINS "${PLUGINS}")
string(REPLACE "|" ";" DIRS "${DIRS}")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})

function(walk out) # files...: the DLLs they load from DIRS, transitively
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES ${EXES}
    LIBRARIES ${ARGN}
    DIRECTORIES ${DIRS}
    # Windows' own DLLs are not shipped: they are not in DIRS and stay unresolved.
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    RESOLVED_DEPENDENCIES_VAR found
    UNRESOLVED_DEPENDENCIES_VAR system)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

walk(found)
if(NOT PLUGINS AND found MATCHES "Qt6Gui\\.dll")
  set(PLUGINS platforms/qoffscreen.dll)
endif()
set(plugin_files)
foreach(plugin ${PLUGINS})
  get_filename_component(sub ${plugin} DIRECTORY)
  file(COPY ${PLUGIN_DIR}/${plugin} DESTINATION ${DEST}/${sub})
  list(APPEND plugin_files ${DEST}/${plugin})
endforeach()
if(plugin_files)
  walk(found ${plugin_files})
endif()
foreach(dll ${found})
  file(COPY ${dll} DESTINATION ${DEST})
endforeach()
