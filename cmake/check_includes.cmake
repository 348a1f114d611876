# Fails when a source file includes a header of a folder its target does not
# depend on. Run by the build for every layer and subsystem target, so a wrong
# include stops the build instead of slipping in.
#   -DTARGET=name -DSOURCES_FILE=file-with-one-path-a-line -DALLOWED="a;b;c" -DSTAMP=file
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${SOURCES_FILE}" sources)
set(errors "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" header "${line}")
    # Only the project's own folders are checked: "core/x.h", "engine/x.h",
    # "common/x.h" and "browser/<subsystem>/x.h".
    if(header MATCHES "^browser/([a-z_]+)/")
      set(folder "browser/${CMAKE_MATCH_1}")
    elseif(header MATCHES "^(core|engine|common|browser)/")
      set(folder "${CMAKE_MATCH_1}")
    else()
      continue()
    endif()
    if(NOT folder IN_LIST ALLOWED)
      string(APPEND errors "  ${source}: includes \"${header}\", but ${TARGET} does not depend on ${folder}\n")
    endif()
  endforeach()
endforeach()
if(errors)
  message(FATAL_ERROR "Include outside the declared dependencies of ${TARGET}:\n${errors}")
endif()
file(WRITE "${STAMP}" "")
