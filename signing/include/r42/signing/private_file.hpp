// Writing files that hold secrets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace r42::signing {

// Replaces the file at `path` with `data`, with the permission bits `mode` exactly, whatever
// the umask: by default readable and writable by the owner only (0600). The bytes go to a
// temporary file in the same folder, which is synced and then renamed over `path`: a failed
// write leaves the old file as it was and nothing behind. Throws std::system_error with the
// operating system's error.
void write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                        mode_t mode = 0600);

// Creates the file at `path` holding `data`, readable and writable by the owner only (0600,
// whatever the umask), for what must never be lost to a second write: keys, tokens. Whatever
// stands at `path` already (a file, a folder, a link) is left as it is and the write fails
// with EEXIST. The bytes go to a synced temporary file in the same folder that is put in place
// only while the name is free, and the folder is synced after it, so a crash leaves either
// the whole file or none. On failure nothing of the write is left behind. Throws
// std::system_error with the operating system's error, its text naming the path
// ("keys/ops.der: File exists").
void write_new_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);
void write_new_private_file(const std::filesystem::path& path, std::string_view data);

}  // namespace r42::signing
