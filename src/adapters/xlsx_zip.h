#pragma once

// The zip container of a workbook, read through libzip: members are found by
// name and inflated piece by piece, each under a size limit, so that a zip
// bomb fails instead of exhausting memory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct zip;
struct zip_file;

namespace tarven::adapters::xlsx::detail {

class ZipArchive {
 public:
  using Sink = std::function<void(const char* data, std::size_t size)>;

  // Opened through our own descriptor, so that a named pipe or a device is
  // refused before libzip would wait on it. Throws XlsxError when the file
  // is no readable zip container.
  explicit ZipArchive(const std::filesystem::path& path);
  // The container held in memory; the archive reads from its own copy.
  explicit ZipArchive(std::string bytes);
  ~ZipArchive();
  ZipArchive(ZipArchive&&) = delete;

  // Whether a member has this name, ignoring case as locate does.
  bool contains(const std::string& name) const;

  // The inflated size the container declares for the member; nothing when
  // it is missing or declares none. Only a hint: stream checks the limit on
  // what it actually inflates.
  std::optional<std::uint64_t> declared_size(const std::string& name) const;

  // Members that declare no more than this are inflated whole by libdeflate
  // (two to three times as fast as a streaming inflate) and handed out from
  // memory; larger ones stream, so that memory stays near one piece.
  static constexpr std::uint64_t WHOLE_MEMBER_BYTES = 32ULL << 20;
  // The size of the pieces sink is handed: the last one may be shorter.
  static constexpr std::size_t CHUNK_BYTES = 1 << 16;

  // Inflates the member piece by piece into sink; throws XlsxError when it
  // is missing, damaged or inflates to more than limit bytes (declared or
  // actual).
  void stream(const std::string& name, std::uint64_t limit,
              const Sink& sink) const;

  // The whole member, under the same limit.
  std::string read(const std::string& name, std::uint64_t limit) const;

 private:
  struct ZipCloser {
    void operator()(zip* archive) const;
  };

  std::optional<std::uint64_t> _locate(const std::string& name) const;
  std::optional<std::string> _inflate_whole(std::uint64_t index) const;
  void _stream_inflated(std::uint64_t index, const std::string& name,
                        std::uint64_t limit, const Sink& sink) const;

  std::string bytes_;  // the container when it was opened from memory
  std::unique_ptr<zip, ZipCloser> archive_;
};

}  // namespace tarven::adapters::xlsx::detail
