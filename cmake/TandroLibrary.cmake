# tandro_library(<target> [DEPS <targets and libraries>...] [TEST_DEPS <...>...]
#                 [TESTS_UNLOAD_SOUND_PLUGINS])
#
# Builds one static library from the .cpp files of the calling folder (not its
# subfolders: each subfolder is a library of its own). The repository root is on
# the include path, so headers are included as "core/meeting.h".
# Tests in tests/<same relative folder>/*.cpp become one GoogleTest executable
# named after the folder, linked against the library.
#
# TESTS_UNLOAD_SOUND_PLUGINS marks tests that start and stop PortAudio. Its
# tear-down has ALSA unload the plugins it probed, with the libraries they pull
# in (the a52 plugin brings in libavcodec and what it needs, pixman's and
# OpenMP's libraries among them, when the test program does not link them). What those libraries' constructors
# keep for the life of the process is then reported by LeakSanitizer with no
# module name, and the fast unwinder stops at their first frame without a frame
# pointer. Unwinding these tests' allocations in full reaches ALSA's plugin
# loader, which scripts/sanitizers/lsan.supp names. Without the sanitizer the
# setting has no effect.
# A test's ENVIRONMENT_MODIFICATION that has LeakSanitizer record each
# allocation's whole stack. Its fast unwinder stops at the first frame of a
# library built without frame pointers (Qt, ALSA's plugins), so a suppression
# naming a function inside or below such a library matches only with this.
# Without the sanitizer the setting has no effect.
set(TANDRO_FULL_UNWIND_ENVIRONMENT "LSAN_OPTIONS=string_append::fast_unwind_on_malloc=0")

function(tandro_library target)
  cmake_parse_arguments(ARG "TESTS_UNLOAD_SOUND_PLUGINS" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    # A folder whose code is not written yet, or header-only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set(test_environment)
  if(ARG_TESTS_UNLOAD_SOUND_PLUGINS)
    set(test_environment "${TANDRO_FULL_UNWIND_ENVIRONMENT}")
  endif()
  tandro_tests_for_folder(${target} ${ARG_TEST_DEPS} ENVIRONMENT_MODIFICATION ${test_environment})
endfunction()

# Creates <target>_tests from tests/<folder relative to the root>/*.cpp, if any,
# linked against <target> and the further libraries; ENVIRONMENT_MODIFICATION
# entries (CTest's "VAR=op:value") apply to each of its tests.
function(tandro_tests_for_folder target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT_MODIFICATION" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(test_dir ${CMAKE_SOURCE_DIR}/tests/${rel})
  file(GLOB test_sources CONFIGURE_DEPENDS ${test_dir}/*.cpp ${test_dir}/*.h)
  if(NOT test_sources)
    return()
  endif()
  set(test_target ${target}_tests)
  add_executable(${test_target} ${test_sources})
  target_link_libraries(${test_target} PRIVATE ${target} ${ARG_UNPARSED_ARGUMENTS} tandro_test_support
    GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${test_target} PRIVATE
    TANDRO_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    TANDRO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_ENVIRONMENT_MODIFICATION)
    list(APPEND properties ENVIRONMENT_MODIFICATION "${ARG_ENVIRONMENT_MODIFICATION}")
  endif()
  gtest_discover_tests(${test_target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
