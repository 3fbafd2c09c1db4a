# The fuzz targets. Each library adds its targets from its fuzz/ folder with r42_fuzz_target(),
# and keeps the seed corpus of a target in fuzz/corpus/<target>/. Include before the libraries'
# folders.
#
# In the normal build a fuzz target is a replay program: the target's source with a small main
# (testing/tools/fuzz_replay_main.cpp) that feeds it every file of its seed corpus once, run by
# ctest under the library's label. So a target that no longer compiles or links fails the build,
# and a seed that now trips one of its checks fails the tests, with any compiler.
#
# R42_FUZZ: the libFuzzer programs, built with clang in a folder of their own (scripts/fuzz sets
# one up in build-fuzz). Every library of ours is compiled with the fuzzer's coverage hooks and
# the address and undefined-behaviour checks, so a fault deep inside a reader is found where it
# happens; only the fuzz targets are meant to be built in that folder.
if(R42_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "R42_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  set(R42_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(-fsanitize=fuzzer-no-link ${R42_SANITIZERS})
  add_link_options(${R42_SANITIZERS})
else()
  add_library(r42_fuzz_replay STATIC ${CMAKE_SOURCE_DIR}/testing/tools/fuzz_replay_main.cpp)
  target_compile_options(r42_fuzz_replay PRIVATE ${R42_WARNINGS})
endif()

# r42_fuzz_target(<name> <source> DEPS <library> ...): one fuzz target; the first of DEPS is the
# library it fuzzes, whose label its replay test carries.
function(r42_fuzz_target name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${R42_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # The header-only helpers of testing/, without the fakes' library.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testing/include)
  if(R42_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  target_link_libraries(${name} PRIVATE r42_fuzz_replay)
  list(GET ARG_DEPS 0 library)
  add_test(NAME ${name}.replay COMMAND ${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set_tests_properties(${name}.replay PROPERTIES LABELS ${library} TIMEOUT 300)
endfunction()
