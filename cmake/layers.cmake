# Targets for the source folders. Each folder is one static library that
# names the folders it depends on; its sources may include headers of those
# folders (and their dependencies) only, which the build checks.

# zelto_layer(NAME target FOLDER path [DEPS targets...] [LIBS other-libraries...])
function(zelto_layer)
  cmake_parse_arguments(ARG "" "NAME;FOLDER" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${ARG_FOLDER}/*.cc)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${ARG_FOLDER}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cc$")
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} ${ARG_LIBS})

  # The folders this target may include from: its own and, through its
  # dependencies, theirs.
  set(allowed ${ARG_FOLDER})
  foreach(dep IN LISTS ARG_DEPS)
    get_property(dep_allowed GLOBAL PROPERTY ZELTO_ALLOWED_${dep})
    list(APPEND allowed ${dep_allowed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY ZELTO_ALLOWED_${ARG_NAME} "${allowed}")
  set_property(GLOBAL PROPERTY ZELTO_FOLDER_${ARG_NAME} "${ARG_FOLDER}")
  zelto_check_includes(${ARG_NAME} "${allowed}" ${sources} ${headers})
endfunction()

# Adds the include check for the given files as the target <name>_includes,
# which the target <name> (where there is one) waits for.
function(zelto_check_includes target allowed)
  set(files ${ARGN})
  set(list_file ${CMAKE_BINARY_DIR}/include-check/${target}.sources)
  set(stamp ${CMAKE_BINARY_DIR}/include-check/${target}.stamp)
  string(REPLACE ";" "\n" file_lines "${files}")
  file(GENERATE OUTPUT ${list_file} CONTENT "${file_lines}\n")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DTARGET=${target} -DSOURCES_FILE=${list_file} "-DALLOWED=${allowed}"
            -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of ${target}"
    VERBATIM)
  add_custom_target(${target}_includes ALL DEPENDS ${stamp})
  if(TARGET ${target})
    add_dependencies(${target} ${target}_includes)
  endif()
endfunction()

# The folders a target may include from, for targets outside src/ (tests,
# benchmarks) that link it.
function(zelto_allowed_folders out)
  set(allowed "")
  foreach(dep IN LISTS ARGN)
    get_property(dep_allowed GLOBAL PROPERTY ZELTO_ALLOWED_${dep})
    list(APPEND allowed ${dep_allowed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set(${out} "${allowed}" PARENT_SCOPE)
endfunction()
