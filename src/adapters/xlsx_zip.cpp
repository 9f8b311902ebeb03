#include "adapters/xlsx_zip.h"

#include <array>

#include <unistd.h>

#include <zip.h>

#include "adapters/xlsx_reader.h"
#include "util/file.h"

namespace tarven::adapters::xlsx::detail {
namespace {

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

[[noreturn]] void throw_open_error(int code, const std::string& reason) {
  if (code == ZIP_ER_NOZIP) {
    throw XlsxError("not an XLSX workbook (" + reason + ")");
  }
  throw XlsxError("cannot read the zip container: " + reason);
}

XlsxError too_large(const std::string& name, std::uint64_t limit) {
  return XlsxError("part " + name + " inflates to more than " +
                   std::to_string(limit) + " bytes (limit for a safe read)");
}

}  // namespace

void ZipArchive::ZipCloser::operator()(zip* archive) const {
  zip_discard(archive);
}

ZipArchive::ZipArchive(const std::filesystem::path& path) {
  int fd = -1;
  try {
    fd = util::open_regular_file(path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw XlsxError("cannot read the zip container: " + e.code().message());
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd, 0, &code);
  if (archive == nullptr) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw_open_error(code, reason);
  }
  archive_.reset(archive);
}

// bytes_ stays alive as long as the archive reads from it, which is why the
// archive is never moved.
ZipArchive::ZipArchive(std::string bytes) : bytes_(std::move(bytes)) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source =
      zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr) {
    if (source) zip_source_free(source);
    const int code = zip_error_code_zip(&error);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw_open_error(code, reason);
  }
  zip_error_fini(&error);
  archive_.reset(archive);
}

ZipArchive::~ZipArchive() = default;

// Case is ignored, since some writers vary it.
std::optional<std::uint64_t> ZipArchive::_locate(const std::string& name) const {
  const zip_int64_t index =
      zip_name_locate(archive_.get(), name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

bool ZipArchive::contains(const std::string& name) const {
  return _locate(name).has_value();
}

std::optional<std::uint64_t> ZipArchive::declared_size(
    const std::string& name) const {
  const auto index = _locate(name);
  if (!index) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), *index, 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE)) {
    return std::nullopt;
  }
  return stat.size;
}

void ZipArchive::stream(const std::string& name, std::uint64_t limit,
                        const Sink& sink) const {
  const auto index = _locate(name);
  if (!index) throw XlsxError("part " + name + " is missing");
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), *index, 0, &stat) == 0 &&
      (stat.valid & ZIP_STAT_SIZE) && stat.size > limit) {
    throw too_large(name, limit);
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(archive_.get(), *index, 0));
  if (!file) {
    throw XlsxError("cannot open part " + name + ": " +
                    zip_strerror(archive_.get()));
  }
  std::array<char, 1 << 16> chunk;
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
    if (got < 0) {
      throw XlsxError("cannot inflate part " + name + ": " +
                      zip_file_strerror(file.get()));
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > limit) throw too_large(name, limit);
    sink(chunk.data(), static_cast<std::size_t>(got));
  }
}

std::string ZipArchive::read(const std::string& name,
                             std::uint64_t limit) const {
  std::string out;
  stream(name, limit,
         [&](const char* data, std::size_t size) { out.append(data, size); });
  return out;
}

}  // namespace tarven::adapters::xlsx::detail
