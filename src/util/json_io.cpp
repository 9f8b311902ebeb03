#include "util/json_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/file.h"
#include "util/hash.h"

namespace tarven::util {
namespace fs = std::filesystem;

std::string render_document(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string render_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string render_ascii(const Json& value) {
  return value.dump(2, ' ', true, Json::error_handler_t::replace);
}

Json parse_json(std::string_view text) { return Json::parse(text); }

std::optional<Json> read_json_file(const fs::path& path, std::string* why) {
  std::string text;
  try {
    text = read_file(path, Links::REFUSE);
  } catch (const fs::filesystem_error& e) {
    if (why) *why = e.code().message();
    return std::nullopt;
  }
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    if (why) *why = "not JSON";
    return std::nullopt;
  }
  return parsed;
}

std::optional<Json> read_record_json(const fs::path& file,
                                     std::vector<SkippedRecord>* skipped) {
  std::string why;
  std::optional<Json> parsed = read_json_file(file, &why);
  if (!parsed && skipped) skipped->push_back({file.filename().string(), why});
  return parsed;
}

namespace {

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path,
                             std::error_code(errno, std::generic_category()));
}

void write_all(int fd, std::string_view text, const fs::path& tmp) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot write temporary file", tmp);
    }
    done += static_cast<std::size_t>(n);
  }
}

// Takes the rendered text in blocks straight to the temporary file, so that
// a document of a million findings is never also held whole as text. The
// target is only replaced by the rename, so readers still see the old file
// or the new one.
class FileSink : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  FileSink(int fd, const fs::path& tmp) : fd_(fd), tmp_(tmp) { buffer_.reserve(BLOCK); }

  void write_character(char c) override {
    buffer_.push_back(c);
    if (buffer_.size() >= BLOCK) flush();
  }
  void write_characters(const char* s, std::size_t length) override {
    buffer_.append(s, length);
    if (buffer_.size() >= BLOCK) flush();
  }
  void flush() {
    write_all(fd_, buffer_, tmp_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t BLOCK = 1 << 16;
  int fd_;
  const fs::path& tmp_;
  std::string buffer_;
};

// The rename is only durable once the directory entry itself is on disk.
void sync_directory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // Best effort: some file systems refuse directory fds.
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace {

// Temporary file in the target's folder, owner-only, written by write,
// synced, then renamed over the target; removed again on any failure.
template <typename Write>
void write_atomically(const fs::path& path, std::string_view prefix, Write write) {
  const fs::path dir = path.parent_path().empty() ? fs::path(".")
                                                  : path.parent_path();
  fs::create_directories(dir);

  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir / (std::string(prefix) + random_hex(8) + ".tmp");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) throw_errno("cannot create temporary file", tmp);
  }
  if (fd < 0) throw_errno("cannot create temporary file", tmp);

  try {
    write(fd, tmp);
    if (::fsync(fd) != 0) throw_errno("cannot sync temporary file", tmp);
    if (::close(fd) != 0) {
      fd = -1;
      throw_errno("cannot close temporary file", tmp);
    }
    fd = -1;
    fs::rename(tmp, path);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    std::error_code ignored;  // Cleanup is best effort; the first error wins.
    fs::remove(tmp, ignored);
    throw;
  }
  sync_directory(dir);
}

}  // namespace

void atomic_write_json(const fs::path& path, const Json& value,
                       std::string_view prefix) {
  write_atomically(path, prefix, [&](int fd, const fs::path& tmp) {
    // The same form as render_document, rendered as it is written.
    auto sink = std::make_shared<FileSink>(fd, tmp);
    nlohmann::detail::serializer<Json>(sink, ' ', Json::error_handler_t::replace)
        .dump(value, true, false, 2);
    sink->flush();
  });
}

void atomic_write_text(const fs::path& path, std::string_view text,
                       std::string_view prefix) {
  write_atomically(path, prefix, [&](int fd, const fs::path& tmp) {
    write_all(fd, text, tmp);
  });
}

}  // namespace tarven::util
