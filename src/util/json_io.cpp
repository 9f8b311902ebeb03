#include "util/json_io.h"

#include <memory>
#include <system_error>

#include "util/atomic_file.h"
#include "util/file.h"

namespace tarven::util {
namespace fs = std::filesystem;

std::string render_document(const Json& value) {
  return render_document(value, 2);
}

std::string render_document(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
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

// Takes the rendered text in blocks straight to the temporary file, so that
// a document of a million findings is never also held whole as text. The
// target is only replaced by the rename, so readers still see the old file
// or the new one.
class FileSink : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(BLOCK); }

  void write_character(char c) override {
    buffer_.push_back(c);
    if (buffer_.size() >= BLOCK) flush();
  }
  void write_characters(const char* s, std::size_t length) override {
    buffer_.append(s, length);
    if (buffer_.size() >= BLOCK) flush();
  }
  // Throws std::system_error: the serializer has no other way out.
  void flush() {
    if (const int error = write_all(fd_, buffer_))
      throw std::system_error(error, std::generic_category());
    buffer_.clear();
  }

 private:
  static constexpr std::size_t BLOCK = 1 << 16;
  int fd_;
  std::string buffer_;
};

}  // namespace

void atomic_write_json(const fs::path& path, const Json& value,
                       std::string_view prefix, mode_t mode, Links links) {
  atomic_write_with(path, mode, {.temp_prefix = prefix, .links = links},
                    [&](int fd) {
                      // The same form as render_document, rendered as it is written.
                      auto sink = std::make_shared<FileSink>(fd);
                      try {
                        nlohmann::detail::serializer<Json>(
                            sink, ' ', Json::error_handler_t::replace)
                            .dump(value, true, false, 2);
                        sink->flush();
                      } catch (const std::system_error& e) {
                        return e.code().value();
                      }
                      return 0;
                    });
}

void atomic_write_text(const fs::path& path, std::string_view text,
                       std::string_view prefix) {
  atomic_write_file(path, text, OWNER_ONLY, {.temp_prefix = prefix});
}

}  // namespace tarven::util
