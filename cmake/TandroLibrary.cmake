# tandro_library(<target> [DEPS <targets and libraries>...])
#
# Builds one static library from the .cpp files of the calling folder (not its
# subfolders: each subfolder is a library of its own). The repository root is on
# the include path, so headers are included as "core/meeting.h".
# Tests in tests/<same relative folder>/*.cpp become one GoogleTest executable
# named after the folder, linked against the library.
function(tandro_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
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
  tandro_tests_for_folder(${target} ${ARG_TEST_DEPS})
endfunction()

# Creates <target>_tests from tests/<folder relative to the root>/*.cpp, if any.
function(tandro_tests_for_folder target)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(test_dir ${CMAKE_SOURCE_DIR}/tests/${rel})
  file(GLOB test_sources CONFIGURE_DEPENDS ${test_dir}/*.cpp ${test_dir}/*.h)
  if(NOT test_sources)
    return()
  endif()
  set(test_target ${target}_tests)
  add_executable(${test_target} ${test_sources})
  target_link_libraries(${test_target} PRIVATE ${target} ${ARGN} tandro_test_support
    GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${test_target} PRIVATE
    TANDRO_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    TANDRO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${test_target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
