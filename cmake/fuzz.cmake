# R42_FUZZ: the libFuzzer targets, built with clang in a folder of their own (scripts/fuzz sets
# one up in build-fuzz). Every library of ours is compiled with the fuzzer's coverage hooks and
# the address and undefined-behaviour checks, so a fault deep inside a reader is found where it
# happens; only the fuzz targets are meant to be built in that folder.
#
# Include before the libraries' folders; each library adds its targets from its fuzz/ folder
# with r42_fuzz_target(), and keeps the seed corpus of a target in fuzz/corpus/<target>/.
if(NOT R42_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "R42_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

set(R42_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
add_compile_options(-fsanitize=fuzzer-no-link ${R42_SANITIZERS})
add_link_options(${R42_SANITIZERS})

# r42_fuzz_target(<name> <source> DEPS ...): one libFuzzer program.
function(r42_fuzz_target name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${R42_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # The header-only helpers of testing/, without the fakes' library.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testing/include)
endfunction()
