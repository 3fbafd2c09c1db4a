# Makes the descriptors of protoc's C++ output register on first use instead of at start-up.
#
# Each generated .pb.cc holds a static object whose constructor adds the file's encoded
# descriptor to protobuf's generated pool before main: for r42's seven files that is most of the
# work a process does before its first line of its own. The library adds a file (after the files
# it imports) the first time anything asks for one of its descriptors or reflection objects, so
# without that object nothing changes but the moment. What no longer works is looking a type up
# by name in the generated pool before any message of its file was touched.
#
# Run with cmake -DFILES=<a.pb.cc;b.pb.cc;...> -P; a file without the object is left as it is.
if(NOT DEFINED FILES)
  message(FATAL_ERROR "lazy_descriptors.cmake: FILES is not set")
endif()
foreach(file ${FILES})
  file(READ "${file}" text)
  string(REGEX REPLACE
    "\n[A-Z_0-9]* *static ::_pbi::AddDescriptorsRunner dynamic_init_dummy_[A-Za-z0-9_]*\\([^)\n]*\\);\n"
    "\n// Registered on first use (see protos/tools/lazy_descriptors.cmake).\n" lazy "${text}")
  if(NOT lazy STREQUAL text)
    file(WRITE "${file}" "${lazy}")
  endif()
endforeach()
