# Windows programs built with the cross Qt: an icon, a version resource and a manifest in each
# .exe, and next to it what it loads (cmake/windows/deploy.cmake walks the imports).
set(ZT_WIN_DIR ${CMAKE_CURRENT_LIST_DIR})
enable_language(RC)

# The icon from the program's own SVG, in the sizes Windows' shell asks for.
find_program(ZT_RSVG rsvg-convert REQUIRED)
find_program(ZT_ICOTOOL icotool REQUIRED)
set(ZT_WIN_ICON ${PROJECT_BINARY_DIR}/windows/zembrak-tester.ico)
set(ZT_ICON_SIZES 16 24 32 48 64 256)
set(icon_pngs)
set(icon_cmds)
foreach(size ${ZT_ICON_SIZES})
  set(png ${PROJECT_BINARY_DIR}/windows/icon-${size}.png)
  list(APPEND icon_pngs ${png})
  list(APPEND icon_cmds COMMAND ${ZT_RSVG} -w ${size} -h ${size}
    -o ${png} ${PROJECT_SOURCE_DIR}/data/org.zembrak.Tester.svg)
endforeach()
add_custom_command(OUTPUT ${ZT_WIN_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/windows
  ${icon_cmds}
  COMMAND ${ZT_ICOTOOL} -c -o ${ZT_WIN_ICON} ${icon_pngs}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/org.zembrak.Tester.svg VERBATIM)
add_custom_target(zt_win_icon DEPENDS ${ZT_WIN_ICON})

find_program(ZT_WIN_OBJDUMP ${ZT_MINGW_TRIPLE}-objdump REQUIRED)
# The GCC runtime DLLs of the posix compiler, and winpthread from the mingw sysroot.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(ZT_WIN_GCC_DLL_DIR ${stdcxx} DIRECTORY)
set(ZT_WIN_DLL_DIRS ${ZT_QT_WIN_PREFIX}/bin ${ZT_WIN_GCC_DLL_DIR} /usr/${ZT_MINGW_TRIPLE}/lib)

# zt_win_program(TARGET DESCRIPTION text [NAME shipped] [GUI] [PLUGINS sub/file.dll...])
# The icon, the version resource and the application manifest in the .exe; GUI makes it a
# windowed program. NAME is the file's name in the packages, without .exe, where it is not
# the build's (the window builds as zembrak_tester and ships as zembrak-tester): Windows
# shows the resource's original file name beside the file's own, and a user compares the two.
function(zt_win_program target)
  cmake_parse_arguments(P "GUI" "DESCRIPTION;NAME" "PLUGINS" ${ARGN})
  set(name ${P_NAME})
  if(NOT name)
    get_target_property(name ${target} OUTPUT_NAME)
  endif()
  if(NOT name)
    set(name ${target})
  endif()
  set(ZT_RC_DESCRIPTION ${P_DESCRIPTION})
  set(ZT_RC_NAME ${name})
  set(ZT_RC_ICON ${ZT_WIN_ICON})
  set(ZT_RC_MANIFEST ${PROJECT_BINARY_DIR}/windows/${target}.manifest)
  configure_file(${ZT_WIN_DIR}/program.manifest.in ${ZT_RC_MANIFEST} @ONLY)
  set(rc ${PROJECT_BINARY_DIR}/windows/${target}_version.rc)
  configure_file(${ZT_WIN_DIR}/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS "${ZT_WIN_ICON};${ZT_RC_MANIFEST}")
  add_dependencies(${target} zt_win_icon)
  if(P_GUI)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  set_property(TARGET ${target} PROPERTY ZT_WIN_PLUGINS ${P_PLUGINS})
endfunction()

# Every program of the build gets what it loads next to it, after each link: a target of
# its own (zt_deploy_<name>) since a link step can only be extended in the program's own
# folder. A program that links Qt Gui and names no plugins gets the offscreen platform,
# which its tests run on.
function(zt_win_deploy_all)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(programs)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL EXECUTABLE)
        list(APPEND programs ${t})
      endif()
    endforeach()
  endwhile()
  # Lists travel to the script with | between their items.
  string(REPLACE ";" "|" dll_dirs "${ZT_WIN_DLL_DIRS}")
  # The programs share one output folder: their deployments run one after another, so none
  # reads a DLL another is still copying.
  set(previous)
  foreach(t ${programs})
    get_target_property(plugins ${t} ZT_WIN_PLUGINS)
    if(NOT plugins)
      set(plugins "")
    endif()
    string(REPLACE ";" "|" plugins "${plugins}")
    add_custom_target(zt_deploy_${t} ALL
      COMMAND ${CMAKE_COMMAND} -DEXES=$<TARGET_FILE:${t}> -DDEST=$<TARGET_FILE_DIR:${t}>
        "-DPLUGINS=${plugins}" -DPLUGIN_DIR=${ZT_QT_WIN_PREFIX}/plugins "-DDIRS=${dll_dirs}"
        -DOBJDUMP=${ZT_WIN_OBJDUMP} -P ${ZT_WIN_DIR}/deploy.cmake
      DEPENDS ${t} VERBATIM)
    if(previous)
      add_dependencies(zt_deploy_${t} ${previous})
    endif()
    set(previous zt_deploy_${t})
  endforeach()
endfunction()
