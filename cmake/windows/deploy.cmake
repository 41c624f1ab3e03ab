# cmake -P deploy.cmake: puts next to Windows programs the DLLs and Qt plugins they load,
# found by walking the imports of the programs and of the plugins with the cross objdump,
# so the list follows the link instead of being kept by hand. (CMake's own walk,
# file(GET_RUNTIME_DEPENDENCIES), lowers the imported names for Windows and then looks for
# qt6core.dll on a file system that holds Qt6Core.dll: it finds no Qt DLL at all.)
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
# DIRS' DLLs by lower-case name: Windows matches DLL names without case (the imports say
# qt6core.dll or Qt6Core.dll as the linker wrote them), this file system does not.
foreach(dir ${DIRS})
  file(GLOB dlls ${dir}/*.dll)
  foreach(dll ${dlls})
    get_filename_component(name ${dll} NAME)
    string(TOLOWER ${name} key)
    if(NOT DEFINED dll_${key})
      set(dll_${key} ${dll})
    endif()
  endforeach()
endforeach()

# walk(out files...): the DLLs of DIRS the files load, directly or through each other. A
# name in none of DIRS is Windows' own (kernel32, msvcrt...) and is not shipped. A copy that
# an earlier deployment left beside the programs never stands in for its source.
function(walk out)
  set(queue ${ARGN})
  set(seen)
  set(found)
  while(queue)
    list(POP_FRONT queue file)
    execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${OBJDUMP} could not read ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
    foreach(line ${imports})
      string(REGEX REPLACE "^DLL Name: " "" name "${line}")
      string(STRIP "${name}" name)
      string(TOLOWER "${name}" key)
      if(key IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${key})
      if(DEFINED dll_${key})
        list(APPEND found ${dll_${key}})
        list(APPEND queue ${dll_${key}})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

walk(found ${EXES})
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
  walk(found ${EXES} ${plugin_files})
endif()
foreach(dll ${found})
  file(COPY ${dll} DESTINATION ${DEST})
endforeach()
