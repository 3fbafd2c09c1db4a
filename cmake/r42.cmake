# Shared helpers for the per-library CMake files.

set(R42_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# r42_library(<target> [SOURCES ...] DEPS ... PRIVATE_DEPS ...): a static library whose public
# headers live under include/. Without SOURCES it is built from every .cpp below src/ (but
# main.cpp); a library with no sources yet is an interface target.
function(r42_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "/src/main\\.cpp$")
  endif()
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_compile_options(${target} PRIVATE ${R42_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# r42_tests(<lib> DEPS ...): the library's one GoogleTest binary, built from tests/*.cpp and
# registered with ctest under the library's label.
function(r42_tests lib)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${lib}_tests)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${R42_WARNINGS})
  target_link_libraries(${target} PRIVATE ${lib} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    R42_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    R42_BINARY_DIR="${CMAKE_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${target} PROPERTIES LABELS ${lib} DISCOVERY_TIMEOUT 60)
endfunction()
