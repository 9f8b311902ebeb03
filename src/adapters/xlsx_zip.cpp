/*
 * Reads members of a zip container by name under a size limit. _locate turns a name into an index;
 * stream and read then try _inflate_whole, which uses libdeflate and checks size and checksum
 * itself, and otherwise let _stream_inflated inflate through libzip and count the bytes as they
 * come. The const methods all work on the one handle in archive_, so calls on the same archive
 * must not overlap.
 */
#include "adapters/xlsx_zip.h"

#include <algorithm>
#include <array>

#include <unistd.h>

#include <libdeflate.h>
#include <zip.h>

#include "adapters/xlsx_reader.h"
#include "util/file.h"

namespace tarven::adapters::xlsx::detail {
namespace {

// Closes the member on every way out, also when a sink throws in the middle of a stream.
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct DecompressorFreer {
  void operator()(libdeflate_decompressor* d) const {
    libdeflate_free_decompressor(d);
  }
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
  // Closes without writing anything back, unlike zip_close, which would commit changes.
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
  // libzip takes over fd only when this succeeds; on failure it is still ours to close.
  zip_t* archive = zip_fdopen(fd, 0, &code);
  if (archive == nullptr) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied before zip_error_fini, which may free the text that zip_error_strerror points to.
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
  // The 0 tells libzip not to free the buffer, which belongs to bytes_.
  zip_source_t* source =
      zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr) {
    // Only a successful open takes over the source, so it is freed here.
    if (source) zip_source_free(source);
    const int code = zip_error_code_zip(&error);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw_open_error(code, reason);
  }
  zip_error_fini(&error);
  archive_.reset(archive);
}

// Members are destroyed in reverse order of declaration: archive_ is closed first, while the
// bytes_ it may read from still exist.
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
  // A field of stat means something only when its bit in valid is set.
  if (zip_stat_index(archive_.get(), *index, 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE)) {
    return std::nullopt;
  }
  return stat.size;
}

// The member inflated whole, when it is deflated, unencrypted, declares
// at most WHOLE_MEMBER_BYTES and inflates to exactly its declared size and
// checksum. Nothing otherwise, also for every kind of damage: the streaming
// inflate then reads the member and reports what is wrong as libzip words it.
std::optional<std::string> ZipArchive::_inflate_whole(std::uint64_t index) const {
  constexpr auto NEEDED = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE |
                          ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                          ZIP_STAT_ENCRYPTION_METHOD;
  zip_stat_t stat;
  zip_stat_init(&stat);
  // Both buffers below are allocated from declared sizes, so both sizes are bounded first. An
  // empty member is left to the streaming path, where sink is then never called.
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0 ||
      (stat.valid & NEEDED) != NEEDED || stat.comp_method != ZIP_CM_DEFLATE ||
      stat.encryption_method != ZIP_EM_NONE || stat.size == 0 ||
      stat.size > WHOLE_MEMBER_BYTES || stat.comp_size > WHOLE_MEMBER_BYTES) {
    return std::nullopt;
  }
  // ZIP_FL_COMPRESSED yields the raw deflate data that libdeflate expects; libzip neither inflates
  // nor checks it.
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(archive_.get(), index, ZIP_FL_COMPRESSED));
  if (!file) return std::nullopt;
  std::string deflated(static_cast<std::size_t>(stat.comp_size), '\0');
  std::size_t got = 0;
  while (got < deflated.size()) {
    const zip_int64_t n =
        zip_fread(file.get(), deflated.data() + got, deflated.size() - got);
    // One read may return less than asked for, hence the loop; an end before comp_size bytes means
    // the member is cut short.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  std::unique_ptr<libdeflate_decompressor, DecompressorFreer> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return std::nullopt;
  std::string out(static_cast<std::size_t>(stat.size), '\0');
  std::size_t inflated = 0;
  // Given a place for the actual size, libdeflate also reports success for output shorter than the
  // buffer, so the size is compared separately. The checksum is computed here because the raw read
  // bypassed libzip's own check.
  if (libdeflate_deflate_decompress(decompressor.get(), deflated.data(),
                                    deflated.size(), out.data(), out.size(),
                                    &inflated) != LIBDEFLATE_SUCCESS ||
      inflated != out.size() ||
      libdeflate_crc32(0, out.data(), out.size()) != stat.crc) {
    return std::nullopt;
  }
  return out;
}

void ZipArchive::stream(const std::string& name, std::uint64_t limit,
                        const Sink& sink) const {
  const auto index = _locate(name);
  if (!index) throw XlsxError("part " + name + " is missing");
  zip_stat_t stat;
  zip_stat_init(&stat);
  // Refuses an oversized member before inflating any of it; without a declared size, the count in
  // _stream_inflated decides.
  if (zip_stat_index(archive_.get(), *index, 0, &stat) == 0 &&
      (stat.valid & ZIP_STAT_SIZE) && stat.size > limit) {
    throw too_large(name, limit);
  }
  // No count against limit is needed: a whole result has exactly the declared size, which passed
  // the check above.
  if (const auto whole = _inflate_whole(*index)) {
    // The same pieces the streaming inflate hands out, so that what reads
    // them sees no difference.
    for (std::size_t at = 0; at < whole->size(); at += CHUNK_BYTES) {
      sink(whole->data() + at, std::min(CHUNK_BYTES, whole->size() - at));
    }
    return;
  }
  _stream_inflated(*index, name, limit, sink);
}

void ZipArchive::_stream_inflated(std::uint64_t index, const std::string& name,
                                  std::uint64_t limit, const Sink& sink) const {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(archive_.get(), index, 0));
  if (!file) {
    throw XlsxError("cannot open part " + name + ": " +
                    zip_strerror(archive_.get()));
  }
  std::array<char, CHUNK_BYTES> chunk;
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
    // Damage can show up after sink has already had pieces, so a caller may rely on them only once
    // stream has returned.
    if (got < 0) {
      throw XlsxError("cannot inflate part " + name + ": " +
                      zip_file_strerror(file.get()));
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // Checked before the piece is handed on, so sink never gets more than limit bytes; exactly
    // limit bytes still pass.
    if (total > limit) throw too_large(name, limit);
    sink(chunk.data(), static_cast<std::size_t>(got));
  }
}

std::string ZipArchive::read(const std::string& name,
                             std::uint64_t limit) const {
  // Takes the inflated string directly and saves the copy through a sink. Everything else falls
  // through to stream, which also throws for a missing member or a declared size over the limit.
  if (const auto index = _locate(name)) {
    if (const auto declared = declared_size(name);
        declared && *declared <= limit) {
      if (auto whole = _inflate_whole(*index)) return std::move(*whole);
    }
  }
  std::string out;
  stream(name, limit,
         [&](const char* data, std::size_t size) { out.append(data, size); });
  return out;
}

}  // namespace tarven::adapters::xlsx::detail
