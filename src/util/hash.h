#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarven::util {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a file's content, read in chunks of 8192 bytes; "" when nothing
// exists at the path. Throws std::filesystem::filesystem_error when the file
// exists but cannot be read or is not a regular file (util::read_file).
std::string sha256_file_hex(const std::filesystem::path& path);

// Cryptographically random bytes (the kernel's generator, getrandom).
std::string random_bytes(std::size_t count);

// count random lower-case hexadecimal characters.
std::string random_hex(std::size_t count);

// A random version 4 UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuid4();

}  // namespace tarven::util
