#include "util/hash.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "util/file.h"

namespace tarven::util {
namespace fs = std::filesystem;
namespace {

// SHA-256 is looked up in the provider once. Looked up for every digest, as
// EVP_sha256() makes EVP_DigestInit_ex do, the lookup costs more than hashing
// the sixty bytes of a finding key, and a check takes one key per finding.
const EVP_MD* sha256_algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) throw std::runtime_error("SHA-256 is not available");
  return md;
}

struct DigestContext {
  DigestContext() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) throw std::runtime_error("SHA-256 is not available");
    restart();
  }
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  void restart() {
    if (EVP_DigestInit_ex2(ctx, sha256_algorithm(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available");
  }
  void update(const void* data, std::size_t size) {
    EVP_DigestUpdate(ctx, data, size);
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
      out.push_back(kHex[digest[i] >> 4]);
      out.push_back(kHex[digest[i] & 0xF]);
    }
    return out;
  }

  EVP_MD_CTX* ctx;
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  // One context per thread, started afresh for each digest: making one per
  // call costs as much as the hashing of a short text.
  thread_local DigestContext digest;
  digest.restart();
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

std::string sha256_file_hex(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return "";
  // A named pipe or device is refused before reading, never waited on.
  const int fd = open_regular_file(path);
  DigestContext digest;
  std::array<char, 8192> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw fs::filesystem_error("cannot read file", path,
                                 std::make_error_code(std::errc::io_error));
    }
    if (n == 0) break;
    digest.update(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return digest.hex();
}

// The kernel's generator, which OpenSSL's own would seed from: the few bytes
// a temporary file name needs do not pay for setting up OpenSSL's generator
// (about 0.7 ms, a twentieth of a small check).
std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::getrandom(out.data() + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the random source failed");
    done += static_cast<std::size_t>(n);
  }
  return out;
}

std::string random_hex(std::size_t count) {
  static const char* kHex = "0123456789abcdef";
  const std::string bytes = random_bytes((count + 1) / 2);
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  out.resize(count);
  return out;
}

std::string uuid4() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const auto byte = static_cast<unsigned char>(b[i]);
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

}  // namespace tarven::util
