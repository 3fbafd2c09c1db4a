// Writing files that hold secrets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

namespace r42::signing {

// Replaces the file at `path` with `data`, with the permission bits `mode` exactly, whatever
// the umask: by default readable and writable by the owner only (0600). The bytes go to a
// temporary file in the same folder, which is synced and then renamed over `path`: a failed
// write leaves the old file as it was and nothing behind. Throws std::system_error with the
// operating system's error.
void write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                        mode_t mode = 0600);

}  // namespace r42::signing
