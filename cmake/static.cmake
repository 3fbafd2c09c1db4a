# R42_STATIC: the programs a user runs (r42 and the floor program it is measured against) are
# linked against Debian's static archives of gRPC, protobuf, abseil, OpenSSL, c-ares, re2, zlib
# and yaml-cpp, with libstdc++ and libgcc static too, so that starting one spends no time in the
# dynamic loader: only glibc's libraries stay shared, and libcurl is still loaded on first use.
# The test binaries stay dynamic (the test fakes use cpp-httplib, which brings its own shared
# OpenSSL and libstdc++).
#
# The imported targets of the Find and config modules name the shared libraries and are shared
# with the test binaries, so the static programs get a linker launcher (static-link.py) that
# swaps each of those shared libraries on their link line for its archive, adds the archives
# they need in turn and refuses a result that still needs anything but glibc. spdlog and fmt ship
# no archives: with the option on, every target uses them header-only. Nor does toml++, whose
# implementation the static programs compile in (static-toml.cpp).
#
# Include after the find_package calls; call r42_static_executables() once the targets exist.

option(R42_STATIC "Link r42 and get_account_floor against static archives (glibc stays shared)" ON)

# The Debian packages whose archives (or, for spdlog, fmt and toml++, headers compiled in) end up
# in the static programs. scripts/build compares their versions with the ones of the last link
# and relinks when one changed, so that a security update reaches r42.
set(R42_STATIC_PACKAGES
  libgrpc++-dev libgrpc-dev libprotobuf-dev libabsl-dev libssl-dev libc-ares-dev libre2-dev
  zlib1g-dev libyaml-cpp-dev libspdlog-dev libfmt-dev libtomlplusplus-dev)

if(R42_STATIC)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    string(REGEX MATCH "^[0-9]+" major "${CMAKE_CXX_COMPILER_VERSION}")
    list(APPEND R42_STATIC_PACKAGES libstdc++-${major}-dev libgcc-${major}-dev)
  endif()
  # Header-only spdlog and fmt: the same code, compiled into each program instead of loaded.
  set_target_properties(spdlog::spdlog PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "SPDLOG_FMT_EXTERNAL"
    INTERFACE_LINK_LIBRARIES "Threads::Threads;fmt::fmt-header-only")
  set(R42_STATIC_VERSIONS ${CMAKE_BINARY_DIR}/static-packages.versions)
  string(REPLACE ";" "\n" packages "${R42_STATIC_PACKAGES}")
  file(WRITE ${CMAKE_BINARY_DIR}/static-packages.list "${packages}\n")
  if(NOT EXISTS ${R42_STATIC_VERSIONS})
    file(TOUCH ${R42_STATIC_VERSIONS})
  endif()
endif()

find_package(Python3 COMPONENTS Interpreter)

# A position-independent program has tens of thousands of relative relocations (every vtable and
# pointer table of gRPC, protobuf and OpenSSL); packed, the loader reads a few pages of them
# instead of a megabyte. Needs binutils 2.38 and glibc 2.36.
if(R42_STATIC)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" R42_HAVE_PACKED_RELOCS)
  if(R42_HAVE_PACKED_RELOCS)
    set(R42_RELR_FLAG "-Wl,-z,pack-relative-relocs")
  endif()
endif()

# r42_static_executables(<target> ...): links each given executable statically (when R42_STATIC
# is on), keeps it position-independent and drops unused code.
function(r42_static_executables)
  if(NOT R42_STATIC)
    return()
  endif()
  if(NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "R42_STATIC needs python3 to link")
  endif()
  if(NOT TARGET r42_static_toml)
    add_library(r42_static_toml OBJECT ${CMAKE_SOURCE_DIR}/cmake/static-toml.cpp)
    target_link_libraries(r42_static_toml PRIVATE tomlplusplus::tomlplusplus)
  endif()
  foreach(target ${ARGN})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:r42_static_toml>)
    set_target_properties(${target} PROPERTIES
      CXX_LINKER_LAUNCHER "${Python3_EXECUTABLE};${CMAKE_SOURCE_DIR}/cmake/static-link.py"
      LINK_DEPENDS "${R42_STATIC_VERSIONS};${CMAKE_SOURCE_DIR}/cmake/static-link.py")
    target_link_options(${target} PRIVATE -pie -static-libstdc++ -static-libgcc
      -Wl,-O1,--as-needed,--gc-sections ${R42_RELR_FLAG})
  endforeach()
endfunction()
