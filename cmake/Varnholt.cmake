# Shared build helpers.
#
# Every program lands in one complete program directory, ${VARNHOLT_STAGE} (build/<preset>/stage),
# laid out exactly as `cmake --install` lays it out under its prefix.

set(VARNHOLT_STAGE "${CMAKE_BINARY_DIR}/stage" CACHE INTERNAL "program directory of the build")
file(MAKE_DIRECTORY "${VARNHOLT_STAGE}")

# vh_add_program(<target> NAME <file name> [SUBDIR <dir>] SOURCES <src>... [LIBS <lib>...])
# A program of the program directory under the file name the system uses for it.
function(vh_add_program target)
  cmake_parse_arguments(P "" "NAME;SUBDIR" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${P_SOURCES})
  target_link_libraries(${target} PRIVATE ${P_LIBS})
  set(dir "${VARNHOLT_STAGE}")
  set(dest ".")
  if(P_SUBDIR)
    set(dir "${VARNHOLT_STAGE}/${P_SUBDIR}")
    set(dest "${P_SUBDIR}")
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${P_NAME}" SUFFIX ""
                        RUNTIME_OUTPUT_DIRECTORY "${dir}")
  install(TARGETS ${target} RUNTIME DESTINATION "${dest}")
  set_property(GLOBAL APPEND PROPERTY VARNHOLT_SHIPPED ${target})
endfunction()

# vh_stage_file(<source file> <destination relative to the program directory>)
# A data file of the program directory, copied at build time and installed.
function(vh_stage_file src dest)
  get_filename_component(destdir "${dest}" DIRECTORY)
  set(out "${VARNHOLT_STAGE}/${dest}")
  add_custom_command(OUTPUT "${out}" COMMAND ${CMAKE_COMMAND} -E copy "${src}" "${out}"
                     DEPENDS "${src}" VERBATIM)
  string(MAKE_C_IDENTIFIER "stage_${dest}" tgt)
  add_custom_target(${tgt} ALL DEPENDS "${out}")
  if(destdir STREQUAL "")
    set(destdir ".")
  endif()
  get_filename_component(name "${dest}" NAME)
  install(FILES "${src}" DESTINATION "${destdir}" RENAME "${name}")
  set_property(GLOBAL APPEND PROPERTY VARNHOLT_SHIPPED ${tgt})
endfunction()

# vh_add_shipped_target()
# The target `shipped`: every program and data file of the program directory, what
# `cmake --install` lays out, without the tests and benchmarks. Called once every folder is in.
function(vh_add_shipped_target)
  get_property(parts GLOBAL PROPERTY VARNHOLT_SHIPPED)
  add_custom_target(shipped)
  add_dependencies(shipped ${parts})
endfunction()

# vh_test_seams(<target>...)
# With VARNHOLT_TEST_SEAMS on, the targets' own sources are compiled with VARNHOLT_TEST_SEAMS=1,
# which lets them read the environment hooks of the tests; without it those reads are not built.
function(vh_test_seams)
  if(VARNHOLT_TEST_SEAMS)
    foreach(target IN LISTS ARGN)
      target_compile_definitions(${target} PRIVATE VARNHOLT_TEST_SEAMS=1)
    endforeach()
  endif()
endfunction()

# vh_add_gtest(<target> SOURCES <src>... [LIBS <lib>...])
# A GoogleTest executable; every test case is registered with ctest. Tests find the program
# directory through the VARNHOLT_STAGE environment variable, and see VARNHOLT_TEST_SEAMS as the
# programs and libraries they test do.
function(vh_add_gtest target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    VARNHOLT_STAGE_DIR="${VARNHOLT_STAGE}"
    VARNHOLT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  vh_test_seams(${target})
  # The list of tests is read when ctest starts; a loaded machine may take far longer than the
  # 5 seconds CMake allows a sanitized executable by default.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "VARNHOLT_STAGE=${VARNHOLT_STAGE}")
endfunction()

# vh_test_cost(<target> <test> <cost>)
# Gives one discovered test of <target> the ctest COST <cost>, so that a parallel ctest starts it
# among the first even before it has timed a run (a COST set wins over the times it keeps). The
# discovered tests exist only once ctest has listed them, so a script that ctest reads after the
# target's list sets it; call this after vh_add_gtest(<target>).
function(vh_test_cost target test cost)
  string(MAKE_C_IDENTIFIER "${target}_${test}" name)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_cost.cmake")
  file(WRITE "${script}"
    "list(FIND ${target}_TESTS [==[${test}]==] found)\n"
    "if(NOT found EQUAL -1)\n"
    "  set_tests_properties([==[${test}]==] PROPERTIES COST ${cost})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
