// What a process does before anything else runs: take back the standard descriptors it was
// started without, and keep secrets out of core files.
#pragma once

namespace r42::base {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file, socket or
// event descriptor opened later takes a standard stream's number and gets what was meant for it
// (a record written to "standard output" landing in a library's socket, a read of "standard
// input" waiting on its event descriptor). Remembers which were closed. Meant for the very
// start of the process, before any other thread exists; async-signal-safe.
void claim_standard_descriptors() noexcept;

// Descriptor `fd` (0, 1 or 2) was closed when claim_standard_descriptors() ran.
bool standard_descriptor_was_closed(int fd) noexcept;

// Sets the core file size limit, soft and hard, to zero: a crash of a process that holds a key
// or a token never puts it on disk.
void forbid_core_dumps() noexcept;

}  // namespace r42::base
