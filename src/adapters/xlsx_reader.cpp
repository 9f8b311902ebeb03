#include "adapters/xlsx_reader.h"

#include "util/file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <locale.h>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include <unistd.h>

#include <pugixml.hpp>
#include <zip.h>

namespace tarven::adapters::xlsx {
namespace {

std::string describe_bytes(std::uint64_t bytes) {
  return std::to_string(bytes) + " bytes";
}

// ---------------------------------------------------------------------------
// Zip container

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

class ZipArchive {
 public:
  // Opened through our own descriptor, so that a named pipe or a device is
  // refused before libzip would wait on it.
  explicit ZipArchive(const std::filesystem::path& path) {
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
      if (code == ZIP_ER_NOZIP) {
        throw XlsxError("not an XLSX workbook (" + reason + ")");
      }
      throw XlsxError("cannot read the zip container: " + reason);
    }
    archive_.reset(archive);
  }

  // The container held in memory; bytes_ stays alive as long as the archive
  // reads from it, which is why the archive is never moved.
  explicit ZipArchive(std::string bytes) : bytes_(std::move(bytes)) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
      if (source) zip_source_free(source);
      const int code = zip_error_code_zip(&error);
      std::string reason = zip_error_strerror(&error);
      zip_error_fini(&error);
      if (code == ZIP_ER_NOZIP) {
        throw XlsxError("not an XLSX workbook (" + reason + ")");
      }
      throw XlsxError("cannot read the zip container: " + reason);
    }
    zip_error_fini(&error);
    archive_.reset(archive);
  }
  ZipArchive(ZipArchive&&) = delete;

  // Index of the member whose name equals name (ignoring case, since some
  // writers vary it); nothing when absent.
  std::optional<zip_uint64_t> locate(const std::string& name) const {
    const zip_int64_t index =
        zip_name_locate(archive_.get(), name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(index);
  }

  bool contains(const std::string& name) const { return locate(name).has_value(); }

  // Inflates the member piece by piece into sink; fails when it is missing,
  // damaged or inflates to more than limit bytes (declared or actual).
  template <typename Sink>
  void stream(const std::string& name, std::uint64_t limit, Sink&& sink) const {
    const auto index = locate(name);
    if (!index) throw XlsxError("part " + name + " is missing");
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_.get(), *index, 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) && stat.size > limit) {
      throw _too_large(name, limit);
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
      if (total > limit) throw _too_large(name, limit);
      sink(chunk.data(), static_cast<std::size_t>(got));
    }
  }

  std::string read(const std::string& name, std::uint64_t limit) const {
    std::string out;
    stream(name, limit,
           [&](const char* data, std::size_t size) { out.append(data, size); });
    return out;
  }

 private:
  static XlsxError _too_large(const std::string& name, std::uint64_t limit) {
    return XlsxError("part " + name + " inflates to more than " +
                     describe_bytes(limit) + " (limit for a safe read)");
  }

  std::string bytes_;  // the container when it was opened from memory
  std::unique_ptr<zip_t, ZipCloser> archive_;
};

// ---------------------------------------------------------------------------
// XML helpers

std::string_view local_name(const char* qualified) {
  std::string_view name(qualified);
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
  }
  return {};
}

// The attribute with this local name, whatever its prefix.
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (local_name(a.name()) == name) return a;
  }
  return {};
}

constexpr unsigned XML_OPTIONS = pugi::parse_default | pugi::parse_ws_pcdata_single;

void throw_xml_error(const std::string& part, const pugi::xml_parse_result& r) {
  throw XlsxError("XML error in " + part + ": " + r.description());
}

pugi::xml_document parse_document(const std::string& part, std::string& text) {
  // pugixml skips a document type declaration and never expands the
  // entities it declares, so a hostile DTD has no effect here.
  pugi::xml_document doc;
  const auto result = doc.load_buffer_inplace(text.data(), text.size(),
                                              XML_OPTIONS, pugi::encoding_auto);
  if (!result) throw_xml_error(part, result);
  if (!doc.document_element()) throw XlsxError("XML error in " + part + ": no root element");
  return doc;
}

// Decodes the _xHHHH_ escapes that spreadsheet files use for characters XML
// cannot carry (control characters); _x005F_ escapes the underscore itself.
std::string decode_escapes(std::string text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' &&
        text[i + 6] == '_' &&
        std::all_of(text.begin() + static_cast<long>(i) + 2,
                    text.begin() + static_cast<long>(i) + 6,
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      const auto code = static_cast<char32_t>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
      if (code >= 0xD800 && code <= 0xDFFF) {
        // A lone surrogate is no character: the escape stays as written.
        out.push_back(text[i++]);
        continue;
      }
      if (code < 0x80) {
        out.push_back(static_cast<char>(code));
      } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      }
      i += 7;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// The text of a shared-string item or an inline string: the plain text, or
// the rich-text runs joined. Phonetic guides (rPh) are not part of the text.
std::string string_item_text(pugi::xml_node item) {
  std::string out;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const auto name = local_name(c.name());
    if (name == "t") {
      out += c.child_value();
    } else if (name == "r") {
      if (pugi::xml_node t = child(c, "t")) out += t.child_value();
    }
  }
  return decode_escapes(std::move(out));
}

// ---------------------------------------------------------------------------
// Streaming splitter: hands out the complete elements found at chosen paths
// of a document while it is still being inflated. It only finds where tags
// begin and end (quotes, comments, CDATA and processing instructions
// respected); each handed-out element is then parsed by pugixml.

class ElementSplitter {
 public:
  using Handler = std::function<void(std::size_t path_index, std::string_view xml)>;

  ElementSplitter(std::string part, std::string root,
                  std::vector<std::vector<std::string>> paths, Handler handler)
      : part_(std::move(part)),
        root_(std::move(root)),
        paths_(std::move(paths)),
        handler_(std::move(handler)) {}

  // Children named child of the element at container are handed to
  // on_children in runs: a writable range that holds nothing but complete
  // children and the text between them, for one parse of the whole run.
  // Only while no comment, CDATA section or processing instruction shows up
  // there; from then on they are handed out one by one again.
  static constexpr std::size_t MAX_RUN_BYTES = 4 << 20;

  void hand_out_runs(std::vector<std::string> container, std::string child,
                     std::function<void(char* data, std::size_t size)> on_children) {
    run_container_ = std::move(container);
    run_child_ = std::move(child);
    on_run_ = std::move(on_children);
  }

  void feed(const char* data, std::size_t size) {
    buf_.append(data, size);
    _scan();
    _compact();
  }

  void finish() {
    _scan();
    if (!seen_root_) _fail("no root element");
    if (!stack_.empty() || capture_start_ || buf_.find('<', pos_) != std::string::npos) {
      _fail("the document ends before its elements are closed");
    }
  }

 private:
  [[noreturn]] void _fail(const std::string& what) const {
    throw XlsxError("XML error in " + part_ + ": " + what);
  }

  // Position just past the end of the markup that starts at pos_, or npos
  // when more input is needed.
  std::size_t _find_end(std::string_view pattern, std::size_t from) const {
    const auto at = buf_.find(pattern, from);
    return at == std::string::npos ? at : at + pattern.size();
  }

  std::size_t _tag_end(std::size_t from) const {
    char quote = 0;
    for (std::size_t i = from; i < buf_.size(); ++i) {
      const char c = buf_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i + 1;
      }
    }
    return std::string::npos;
  }

  bool _matches(std::size_t depth, std::string_view name, std::size_t* index) const {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      const auto& path = paths_[i];
      if (path.size() != depth + 1 || path.back() != name) continue;
      bool same = true;
      for (std::size_t d = 0; d < depth && same; ++d) same = stack_[d] == path[d];
      if (same) {
        *index = i;
        return true;
      }
    }
    return false;
  }

  // Hands out the run of complete children at pos_. False when more input
  // is needed; true when normal scanning takes over.
  bool _run_step() {
    // Only bytes that arrived since the last step are searched (less the
    // length of a tag, which may straddle the boundary), so a run costs time
    // in proportion to its length however the input is cut.
    const std::size_t fresh = std::max(pos_, checked_);
    const auto from = [&](const std::string& needle) {
      return std::max(pos_, fresh >= needle.size() ? fresh - needle.size() + 1 : 0);
    };
    if (_has_special_markup()) {
      in_run_ = false;
      return true;
    }
    const std::string_view text(buf_);
    const std::size_t container_from = from(run_end_container_);
    if (const auto end = text.substr(container_from).find(run_end_container_);
        end != std::string_view::npos) {
      _emit_run(container_from + end);
      in_run_ = false;
      return true;
    }
    const std::size_t child_from = from(run_end_child_);
    if (const auto last = text.substr(child_from).rfind(run_end_child_);
        last != std::string_view::npos) {
      _emit_run(child_from + last + run_end_child_.size());
    }
    // Children that all close themselves (<row r="7"/>) never end a run:
    // beyond a few megabytes they are handed out one by one instead.
    if (buf_.size() - pos_ > MAX_RUN_BYTES) {
      in_run_ = false;
      return true;
    }
    return false;
  }

  // Whether a comment, CDATA section, declaration or processing instruction
  // starts in the bytes not yet handed out. '!' and '?' are rare in sheet
  // data, so looking for them is much faster than looking at every '<'.
  bool _has_special_markup() {
    const std::size_t from = std::max(pos_, checked_ > 0 ? checked_ - 1 : 0);
    for (const char mark : {'!', '?'}) {
      const char* p = buf_.data() + from;
      const char* end = buf_.data() + buf_.size();
      while ((p = static_cast<const char*>(std::memchr(p, mark, static_cast<std::size_t>(end - p)))) !=
             nullptr) {
        if (p > buf_.data() + pos_ && p[-1] == '<') return true;
        ++p;
      }
    }
    checked_ = buf_.size();
    return false;
  }

  void _emit_run(std::size_t end) {
    if (end > pos_) on_run_(buf_.data() + pos_, end - pos_);
    pos_ = end;
  }

  void _scan() {
    for (;;) {
      if (in_run_ && !_run_step()) return;
      const auto lt = buf_.find('<', pos_);
      if (lt == std::string::npos) {
        pos_ = buf_.size();
        return;
      }
      pos_ = lt;
      const std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
      if (rest.size() < 2) return;
      std::size_t end = std::string::npos;
      if (rest[1] == '?') {
        end = _find_end("?>", pos_ + 2);
      } else if (rest[1] == '!') {
        constexpr std::string_view COMMENT = "<!--", CDATA = "<![CDATA[";
        if (rest.starts_with(COMMENT)) {
          end = _find_end("-->", pos_ + COMMENT.size());
        } else if (rest.starts_with(CDATA)) {
          end = _find_end("]]>", pos_ + CDATA.size());
        } else if ((rest.size() < CDATA.size() && CDATA.starts_with(rest)) ||
                   (rest.size() < COMMENT.size() && COMMENT.starts_with(rest))) {
          return;
        } else {
          // Package parts may not carry one, and its internal subset could
          // hide markup from the splitter.
          _fail("document type declarations are not allowed");
        }
      } else if (capture_start_) {
        // Inside a captured element only tags of its own name change the
        // depth: '<' never appears unescaped in text or attribute values,
        // so every other tag can be stepped over without finding its end.
        const bool closing = rest[1] == '/';
        const auto named = _names_capture(pos_ + (closing ? 2 : 1));
        if (!named) return;
        if (!*named) {
          pos_ += 1;
          continue;
        }
        end = _tag_end(pos_ + 1);
        if (end == std::string::npos) return;
        if (closing) {
          _close_tag(end);
        } else {
          _open_tag(end);
        }
        pos_ = end;
        continue;
      } else if (rest[1] == '/') {
        end = _tag_end(pos_ + 2);
        if (end == std::string::npos) return;
        _close_tag(end);
        pos_ = end;
        continue;
      } else {
        end = _tag_end(pos_ + 1);
        if (end == std::string::npos) return;
        _open_tag(end);
        pos_ = end;
        continue;
      }
      if (end == std::string::npos) return;
      pos_ = end;
    }
  }

  // Whether the tag name at `at` is the captured element's; nothing when
  // the buffer ends before that can be told.
  std::optional<bool> _names_capture(std::size_t at) const {
    const std::size_t after = at + capture_name_.size();
    if (after >= buf_.size()) return std::nullopt;
    if (buf_.compare(at, capture_name_.size(), capture_name_) != 0) return false;
    const char c = buf_[after];
    return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
  }

  void _open_tag(std::size_t end) {
    const bool self_closing = buf_[end - 2] == '/';
    if (capture_start_) {
      if (!self_closing) ++capture_depth_;
      return;
    }
    std::size_t name_end = pos_ + 1;
    while (name_end < end && !std::isspace(static_cast<unsigned char>(buf_[name_end])) &&
           buf_[name_end] != '/' && buf_[name_end] != '>') {
      ++name_end;
    }
    const std::string qualified = buf_.substr(pos_ + 1, name_end - pos_ - 1);
    const std::string name(local_name(qualified.c_str()));
    if (stack_.empty()) {
      if (seen_root_) _fail("content after the document element");
      if (name != root_) _fail("expected a <" + root_ + "> document, found <" + name + ">");
      seen_root_ = true;
    }
    std::size_t index = 0;
    if (_matches(stack_.size(), name, &index)) {
      if (self_closing) {
        handler_(index, std::string_view(buf_.data() + pos_, end - pos_));
      } else {
        capture_start_ = pos_;
        capture_name_ = qualified;
        capture_index_ = index;
        capture_depth_ = 1;
      }
      return;
    }
    if (self_closing) return;
    stack_.push_back(name);
    if (on_run_ && stack_ == run_container_) {
      // Children share the container's prefix in every real file; with
      // another prefix the run just waits for the container's end tag.
      const std::string prefix = qualified.substr(0, qualified.size() - name.size());
      in_run_ = true;
      run_end_container_ = "</" + qualified;
      run_end_child_ = "</" + prefix + run_child_ + ">";
      pos_ = end;
    }
  }

  void _close_tag(std::size_t end) {
    if (capture_start_) {
      if (--capture_depth_ == 0) {
        const std::size_t start = *capture_start_;
        capture_start_.reset();
        handler_(capture_index_, std::string_view(buf_.data() + start, end - start));
      }
      return;
    }
    std::size_t name_end = end - 1;
    while (name_end > pos_ + 2 && std::isspace(static_cast<unsigned char>(buf_[name_end - 1]))) {
      --name_end;
    }
    const std::string qualified = buf_.substr(pos_ + 2, name_end - pos_ - 2);
    if (stack_.empty() || stack_.back() != local_name(qualified.c_str())) {
      _fail("unexpected end tag </" + qualified + ">");
    }
    stack_.pop_back();
  }

  // Drops the bytes already handled, so that memory stays near one element.
  void _compact() {
    const std::size_t keep = capture_start_ ? *capture_start_ : pos_;
    if (keep < (1 << 16) && keep * 2 < buf_.size()) return;
    buf_.erase(0, keep);
    pos_ -= keep;
    checked_ = checked_ > keep ? checked_ - keep : 0;
    if (capture_start_) capture_start_ = 0;
  }

  std::string part_;
  std::string root_;
  std::vector<std::vector<std::string>> paths_;
  Handler handler_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::vector<std::string> stack_;
  bool seen_root_ = false;
  std::optional<std::size_t> capture_start_;
  std::string capture_name_;
  std::vector<std::string> run_container_;
  std::string run_child_;
  std::function<void(char*, std::size_t)> on_run_;
  bool in_run_ = false;
  std::size_t checked_ = 0;
  std::string run_end_container_;
  std::string run_end_child_;
  std::size_t capture_index_ = 0;
  std::size_t capture_depth_ = 0;
};

// Parses a run of complete elements where it lies and hands each
// top-level element to on_element.
template <typename OnElement>
void parse_fragment_in_place(const std::string& part, char* data, std::size_t size,
                             OnElement&& on_element) {
  pugi::xml_document doc;
  const auto result = doc.load_buffer_inplace(data, size, XML_OPTIONS | pugi::parse_fragment,
                                              pugi::encoding_utf8);
  if (!result) throw_xml_error(part, result);
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) on_element(n);
  }
}

// Collects handed-out elements and parses them in batches: one pugixml parse
// per element would cost more than the parsing itself.
class FragmentBatch {
 public:
  static constexpr std::size_t FLUSH_BYTES = 1 << 20;

  FragmentBatch(std::string part, std::function<void(pugi::xml_node)> on_element)
      : part_(std::move(part)), on_element_(std::move(on_element)) {}

  void add(std::string_view xml) {
    text_.append(xml);
    if (text_.size() >= FLUSH_BYTES) flush();
  }

  void flush() {
    if (text_.empty()) return;
    pugi::xml_document doc;
    const auto result =
        doc.load_buffer_inplace(text_.data(), text_.size(),
                                XML_OPTIONS | pugi::parse_fragment, pugi::encoding_utf8);
    if (!result) throw_xml_error(part_, result);
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_element) on_element_(n);
    }
    text_.clear();
  }

 private:
  std::string part_;
  std::function<void(pugi::xml_node)> on_element_;
  std::string text_;
};

template <typename Sink>
void stream_document(const ZipArchive& zip, const std::string& part, std::uint64_t limit,
                     ElementSplitter& splitter, Sink&& after) {
  bool first = true;
  zip.stream(part, limit, [&](const char* data, std::size_t size) {
    if (first) {
      first = false;
      if (size >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') ||
                        (data[0] == '\xFE' && data[1] == '\xFF'))) {
        throw XlsxError("XML error in " + part + ": UTF-16 parts are not supported");
      }
      if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        data += 3;
        size -= 3;
      }
    }
    splitter.feed(data, size);
  });
  splitter.finish();
  after();
}

// ---------------------------------------------------------------------------
// Relationships and part names

std::string parent_dir(const std::string& part) {
  const auto slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// A relationship target resolved against the folder of its source part.
std::string resolve_target(const std::string& base_dir, std::string target) {
  std::string joined = target.starts_with("/") ? target.substr(1) : base_dir + target;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    const std::string piece = joined.substr(start, slash - start);
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& piece : pieces) out += (out.empty() ? "" : "/") + piece;
  return out;
}

std::string rels_part_of(const std::string& part) {
  const auto dir = parent_dir(part);
  return dir + "_rels/" + part.substr(dir.size()) + ".rels";
}

struct Relationship {
  std::string type;
  std::string target;  // resolved part name
};

bool type_is(const std::string& type, std::string_view suffix) {
  return type.size() >= suffix.size() &&
         std::string_view(type).substr(type.size() - suffix.size()) == suffix;
}

std::map<std::string, Relationship> read_relationships(const ZipArchive& zip,
                                                       const std::string& source_part) {
  std::map<std::string, Relationship> out;
  const std::string rels = source_part.empty() ? "_rels/.rels" : rels_part_of(source_part);
  if (!zip.contains(rels)) return out;
  std::string text = zip.read(rels, MAX_SMALL_PART_BYTES);
  const auto doc = parse_document(rels, text);
  const std::string base = parent_dir(source_part);
  for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || local_name(r.name()) != "Relationship") continue;
    if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
    out[r.attribute("Id").value()] = {
        .type = r.attribute("Type").value(),
        .target = resolve_target(base, r.attribute("Target").value())};
  }
  return out;
}

// ---------------------------------------------------------------------------
// Number formats

bool is_builtin_date_format(long id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58);
}

// A format code shows a date or time when, outside quoted texts, escaped
// characters and bracketed colours or locales, it has a d, m, y, h or s;
// an elapsed-time bracket ([h], [mm], [ss]) counts as time.
bool is_date_format_code(std::string_view code) {
  std::string lower;
  for (char c : code) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "general") return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char c = lower[i];
    if (c == '"') {
      const auto close = lower.find('"', i + 1);
      if (close == std::string::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const auto close = lower.find(']', i + 1);
      if (close == std::string::npos) return false;
      const auto inside = std::string_view(lower).substr(i + 1, close - i - 1);
      if (!inside.empty() && inside.find_first_not_of("hms") == std::string_view::npos) {
        return true;
      }
      i = close;
    } else if (c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 's') {
      return true;
    }
  }
  return false;
}

// For each cell format (the s attribute of a cell), whether it shows a date.
std::vector<bool> read_date_styles(const ZipArchive& zip, const std::string& part) {
  std::vector<bool> out;
  if (part.empty() || !zip.contains(part)) return out;
  std::string text = zip.read(part, MAX_SMALL_PART_BYTES);
  const auto doc = parse_document(part, text);
  const pugi::xml_node root = doc.document_element();
  std::unordered_map<long, bool> custom;
  for (pugi::xml_node f = child(child(root, "numFmts"), "numFmt"); f; f = f.next_sibling()) {
    if (local_name(f.name()) != "numFmt") continue;
    custom[f.attribute("numFmtId").as_llong(-1)] =
        is_date_format_code(f.attribute("formatCode").value());
  }
  for (pugi::xml_node xf = child(child(root, "cellXfs"), "xf"); xf; xf = xf.next_sibling()) {
    if (local_name(xf.name()) != "xf") continue;
    const long id = static_cast<long>(xf.attribute("numFmtId").as_llong(0));
    const auto found = custom.find(id);
    out.push_back(found != custom.end() ? found->second : is_builtin_date_format(id));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Dates

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string time_text(std::int64_t micros_of_day) {
  const std::int64_t seconds = micros_of_day / 1000000;
  const std::int64_t fraction = micros_of_day % 1000000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  std::string out = buf;
  if (fraction != 0) {
    if (fraction % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(fraction / 1000));
    } else {
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(fraction));
    }
    out += buf;
  }
  return out;
}

std::string date_time_text(std::int64_t unix_days, std::int64_t micros_of_day) {
  const Civil c = civil_from_days(unix_days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month,
                c.day);
  std::string out = buf;
  if (micros_of_day != 0) out += " " + time_text(micros_of_day);
  return out;
}

constexpr double MAX_SERIAL = 2958466.0;  // 10000-01-01

// The text of a serial date number, or nothing when it is outside the years
// 1900 to 9999 (the cell then stays a number).
std::optional<std::string> serial_text(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial >= MAX_SERIAL) return std::nullopt;
  auto whole = static_cast<std::int64_t>(std::floor(serial));
  auto millis = std::llround((serial - static_cast<double>(whole)) * 86400000.0);
  if (millis >= 86400000) {
    ++whole;
    millis = 0;
  }
  const std::int64_t micros = millis * 1000;
  if (date1904) return date_time_text(days_from_civil(1904, 1, 1) + whole, micros);
  if (whole == 0) return time_text(micros);
  // The 1900 system counts a 29 February 1900 that never was: serial 60.
  std::int64_t days;
  if (whole < 60) {
    days = days_from_civil(1899, 12, 31) + whole;
  } else if (whole == 60) {
    days = days_from_civil(1900, 2, 28);
  } else {
    days = days_from_civil(1899, 12, 30) + whole;
  }
  return date_time_text(days, micros);
}

bool read_digits(std::string_view& s, std::size_t count, unsigned* value) {
  if (s.size() < count) return false;
  unsigned v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  *value = v;
  s.remove_prefix(count);
  return true;
}

bool eat(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// An ISO 8601 date, date-time or time (t="d" cells); nothing when the text
// has another form. A zone suffix is dropped: cells have no zone.
std::optional<std::string> iso_text(std::string_view s) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t micros = 0;
  bool has_date = false;
  if (s.size() >= 10 && s[4] == '-') {
    if (!read_digits(s, 4, &year) || !eat(s, '-') || !read_digits(s, 2, &month) ||
        !eat(s, '-') || !read_digits(s, 2, &day)) {
      return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    has_date = true;
    if (!s.empty() && (s.front() == 'T' || s.front() == ' ')) s.remove_prefix(1);
  }
  if (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
    if (!read_digits(s, 2, &hour) || !eat(s, ':') || !read_digits(s, 2, &minute)) {
      return std::nullopt;
    }
    if (eat(s, ':') && !read_digits(s, 2, &second)) return std::nullopt;
    if (eat(s, '.') || eat(s, ',')) {
      std::int64_t scale = 100000;
      while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
        micros += (s.front() - '0') * scale;
        scale /= 10;
        s.remove_prefix(1);
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  } else if (!has_date) {
    return std::nullopt;
  }
  if (!s.empty() && s != "Z" && !(s.size() == 6 && (s[0] == '+' || s[0] == '-'))) {
    return std::nullopt;
  }
  const std::int64_t of_day =
      (static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second) * 1000000 + micros;
  if (!has_date) return time_text(of_day);
  return date_time_text(days_from_civil(year, month, day), of_day);
}

// ---------------------------------------------------------------------------
// Cells

struct CellRef {
  std::int64_t column = 0;
  std::int64_t row = 0;
};

std::optional<CellRef> parse_cell_ref(std::string_view ref) {
  std::size_t letters = 0;
  while (letters < ref.size() &&
         ((ref[letters] >= 'A' && ref[letters] <= 'Z') || (ref[letters] >= 'a' && ref[letters] <= 'z'))) {
    ++letters;
  }
  const auto column = column_number(ref.substr(0, letters));
  if (!column) return std::nullopt;
  std::int64_t row = 0;
  for (const char c : ref.substr(letters)) {
    if (c < '0' || c > '9' || row > MAX_ROWS) return std::nullopt;
    row = row * 10 + (c - '0');
  }
  return CellRef{*column, row};
}

std::string column_letters(std::int64_t column) {
  std::string out;
  while (column > 0) {
    --column;
    out.insert(out.begin(), static_cast<char>('A' + column % 26));
    column /= 26;
  }
  return out;
}

std::string_view trim_xml_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
                        s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                        s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_integer_text(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits without a plus sign or leading zeros ("-0" is "0").
std::string canonical_integer(std::string_view s) {
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const auto first = s.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return (negative ? "-" : "") + std::string(s.substr(first));
}

// ---------------------------------------------------------------------------
// Worksheet rows

// Whether a qualified element name has this local name.
bool is_named(const char* qualified, std::string_view name) {
  std::size_t i = 0;
  while (i < name.size() && qualified[i] == name[i]) ++i;
  if (i == name.size() && qualified[i] == '\0') return true;
  return std::strchr(qualified, ':') != nullptr && local_name(qualified) == name;
}

std::uint64_t digits_value(const char* text) {
  std::uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<std::uint64_t>(*text - '0');
  return value;
}

struct CellAttributes {
  const char* ref = nullptr;
  const char* type = "";
  std::uint64_t style = 0;
};

// The r, t and s attributes of a cell in one pass over its attributes.
CellAttributes cell_attributes(pugi::xml_node c) {
  CellAttributes out;
  for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    if (name[0] == '\0' || name[1] != '\0') continue;
    if (name[0] == 'r') out.ref = a.value();
    if (name[0] == 't') out.type = a.value();
    if (name[0] == 's') out.style = digits_value(a.value());
  }
  return out;
}

class RowReader {
 public:
  // Collects the rows of one piece of the sheet into rows, numbering a row
  // without an r attribute 0 and checking no order: Sequencer does both
  // when the pieces are put back together.
  RowReader(const std::string& part, const std::vector<std::string>& strings,
            const std::vector<bool>& date_styles, bool date1904, std::vector<Row>& rows)
      : part_(part),
        strings_(strings),
        date_styles_(date_styles),
        date1904_(date1904),
        rows_(rows) {}

  void dimension(pugi::xml_node node) {
    const std::string_view ref = node.attribute("ref").value();
    const auto colon = ref.find(':');
    const auto last = parse_cell_ref(colon == std::string_view::npos ? ref : ref.substr(colon + 1));
    // A damaged dimension is ignored: the cells themselves give the extent.
    if (!last || last->row < 1 || last->row > MAX_ROWS || last->column > MAX_COLUMNS) return;
    bounds_.last_row = std::max(bounds_.last_row, last->row);
    bounds_.last_column = std::max(bounds_.last_column, last->column);
  }

  void row(pugi::xml_node node) {
    std::int64_t number = 0;
    if (pugi::xml_attribute r = node.attribute("r")) {
      const std::string_view text = r.value();
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (ec != std::errc() || end != text.data() + text.size() || number < 1) {
        throw XlsxError("row number '" + std::string(text) + "' in " + part_ + " is not valid");
      }
    }
    Row& current = rows_.emplace_back();
    current.number = number;
    auto& cells = current.cells;
    std::size_t used = 0;
    std::int64_t column = 0;
    bool sorted = true;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || !is_named(c.name(), "c")) continue;
      const CellAttributes attributes = cell_attributes(c);
      column = _cell_column(attributes.ref, column);
      bounds_.last_column = std::max(bounds_.last_column, column);
      if (used == cells.size()) cells.emplace_back();
      Cell& cell = cells[used];
      _fill(cell, c, attributes, column);
      if (cell.kind == CellKind::EMPTY) continue;
      if (used > 0 && cells[used - 1].column >= column) sorted = false;
      ++used;
    }
    cells.resize(used);
    if (!sorted) _sort_cells(cells);
  }

  // A damaged or one-cell range is passed over: it cannot change a value.
  void merge_cell(pugi::xml_node node) {
    const std::string_view ref = node.attribute("ref").value();
    const auto colon = ref.find(':');
    if (colon == std::string_view::npos) return;
    const auto first = parse_cell_ref(ref.substr(0, colon));
    const auto last = parse_cell_ref(ref.substr(colon + 1));
    if (!first || !last || first->row < 1 || last->row > MAX_ROWS ||
        last->column > MAX_COLUMNS || first->row > last->row || first->column > last->column) {
      return;
    }
    if (first->row == last->row && first->column == last->column) return;
    bounds_.merged.push_back({first->row, first->column, last->row, last->column});
  }

  SheetBounds bounds() const { return bounds_; }

 private:
  std::int64_t _cell_column(const char* ref, std::int64_t previous) {
    if (ref == nullptr) {
      if (previous + 1 > MAX_COLUMNS) {
        throw XlsxError("a row in " + part_ + " has more than 16384 columns");
      }
      return previous + 1;
    }
    const auto parsed = parse_cell_ref(ref);
    if (!parsed) {
      throw XlsxError("cell reference '" + std::string(ref) + "' in " + part_ + " is not valid");
    }
    return parsed->column;
  }

  void _fill(Cell& cell, pugi::xml_node c, const CellAttributes& attributes,
             std::int64_t column) const {
    cell.column = column;
    cell.kind = CellKind::EMPTY;
    cell.text.clear();
    cell.number = 0;
    const std::string_view type = attributes.type;
    pugi::xml_node v, inline_string;
    for (pugi::xml_node n = c.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      if (is_named(n.name(), "v")) v = n;
      if (is_named(n.name(), "is")) inline_string = n;
    }
    if (type == "inlineStr") {
      cell.text = string_item_text(inline_string);
      cell.kind = cell.text.empty() ? CellKind::EMPTY : CellKind::TEXT;
      return;
    }
    // A formula never calculated has no cached value: an empty cell.
    if (!v) return;
    const std::string_view raw = v.child_value();
    if (type == "s") {
      const auto text = trim_xml_space(raw);
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
      if (ec != std::errc() || end != text.data() + text.size() || index >= strings_.size()) {
        throw XlsxError("cell " + _name(c, column) + " names shared string '" +
                        std::string(text) + "', but the table holds " +
                        std::to_string(strings_.size()));
      }
      cell.text.assign(strings_[index]);
      cell.kind = cell.text.empty() ? CellKind::EMPTY : CellKind::TEXT;
    } else if (type == "str") {
      cell.text = decode_escapes(std::string(raw));
      cell.kind = cell.text.empty() ? CellKind::EMPTY : CellKind::TEXT;
    } else if (type == "b") {
      const auto text = trim_xml_space(raw);
      cell.kind = CellKind::BOOLEAN;
      cell.number = (text == "1" || text == "true") ? 1 : 0;
      cell.text = cell.number != 0 ? "TRUE" : "FALSE";
    } else if (type == "e") {
      cell.kind = CellKind::ERROR;
      cell.text.assign(trim_xml_space(raw));
    } else if (type == "d") {
      const auto text = trim_xml_space(raw);
      if (text.empty()) return;
      if (auto iso = iso_text(text)) {
        cell.kind = CellKind::DATE_TIME;
        cell.text = std::move(*iso);
      } else {
        cell.kind = CellKind::TEXT;
        cell.text.assign(text);
      }
    } else if (type.empty() || type == "n") {
      _number(cell, trim_xml_space(raw), attributes.style, c);
    } else {
      // An unknown cell type keeps its stored text rather than losing it.
      cell.text.assign(raw);
      cell.kind = cell.text.empty() ? CellKind::EMPTY : CellKind::TEXT;
    }
  }

  // The cell's own reference when it has one ("B3"), else its column.
  static std::string _name(pugi::xml_node c, std::int64_t column) {
    if (const char* ref = c.attribute("r").value(); *ref != '\0') return ref;
    return "in column " + column_letters(column);
  }

  void _number(Cell& cell, std::string_view text, std::uint64_t style, pugi::xml_node c) const {
    if (text.empty()) return;
    if (is_integer_text(text)) {
      cell.kind = CellKind::INTEGER;
      const std::size_t first_digit = text.front() == '-' ? 1 : 0;
      const bool canonical = text.front() != '+' && (text[first_digit] != '0' || text == "0");
      if (canonical) {
        cell.text.assign(text);
      } else {
        cell.text = canonical_integer(text);
      }
      std::int64_t whole = 0;
      const auto [end, ec] =
          std::from_chars(cell.text.data(), cell.text.data() + cell.text.size(), whole);
      cell.number = ec == std::errc() && end == cell.text.data() + cell.text.size()
                        ? static_cast<double>(whole)
                        : parse_decimal(text).value_or(0);
    } else if (const auto value = parse_decimal(text)) {
      cell.kind = CellKind::REAL;
      cell.number = *value;
      cell.text = real_text(*value);
    } else {
      throw XlsxError("cell " + _name(c, cell.column) + " holds '" + std::string(text) +
                      "', which is not a number");
    }
    if (style < date_styles_.size() && date_styles_[style]) {
      if (auto date = serial_text(cell.number, date1904_)) {
        cell.kind = CellKind::DATE_TIME;
        cell.text = std::move(*date);
      }
    }
  }

  // Cells written out of column order: sorted, a later duplicate winning.
  static void _sort_cells(std::vector<Cell>& cells) {
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell& a, const Cell& b) { return a.column < b.column; });
    std::vector<Cell> unique;
    for (auto& cell : cells) {
      if (!unique.empty() && unique.back().column == cell.column) {
        unique.back() = std::move(cell);
      } else {
        unique.push_back(std::move(cell));
      }
    }
    cells = std::move(unique);
  }

  const std::string& part_;
  const std::vector<std::string>& strings_;
  const std::vector<bool>& date_styles_;
  bool date1904_;
  std::vector<Row>& rows_;
  SheetBounds bounds_;
};

// One piece of the sheet data: complete elements in document order.
struct ParsedPiece {
  std::vector<Row> rows;
  SheetBounds bounds;  // from the dimension and the cells of this piece
  std::exception_ptr error;  // the rows before the failure are kept
};

// Copies the top-left value of each merged range into the other cells of
// the range, for rows handed to it in row order.
class MergeFiller {
 public:
  MergeFiller(const std::vector<CellRange>& ranges, const std::string& part)
      : ranges_(ranges), part_(part) {
    order_.resize(ranges.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      return ranges_[a].first_row < ranges_[b].first_row;
    });
  }

  void fill(Row& row) {
    while (next_ < order_.size() && ranges_[order_[next_]].first_row <= row.number) {
      active_.push_back({order_[next_++], std::nullopt});
    }
    std::erase_if(active_, [&](const Active& a) { return ranges_[a.index].last_row < row.number; });
    if (active_.empty()) return;
    std::vector<Cell> fills;
    for (Active& a : active_) {
      const CellRange& range = ranges_[a.index];
      const auto marker = static_cast<std::uint32_t>(a.index + 1);
      if (row.number == range.first_row) {
        for (Cell& cell : row.cells) {
          if (cell.column != range.first_column) continue;
          cell.merged = marker;
          a.anchor = cell;
        }
      }
      if (!a.anchor) continue;
      for (std::int64_t column = range.first_column; column <= range.last_column; ++column) {
        if (row.number == range.first_row && column == range.first_column) continue;
        if (++filled_ > MAX_MERGED_FILL_CELLS) {
          throw XlsxError("merged ranges in " + part_ + " cover more than " +
                          std::to_string(MAX_MERGED_FILL_CELLS) + " cells");
        }
        Cell& copy = fills.emplace_back(*a.anchor);
        copy.column = column;
      }
    }
    if (fills.empty()) return;
    // What the file holds under a merged range is hidden in a spreadsheet;
    // the range's value replaces it.
    std::sort(fills.begin(), fills.end(),
              [](const Cell& a, const Cell& b) { return a.column < b.column; });
    const auto filled = [&](const Cell& cell) {
      return std::binary_search(fills.begin(), fills.end(), cell,
                                [](const Cell& a, const Cell& b) { return a.column < b.column; });
    };
    std::erase_if(row.cells, filled);
    const auto own = static_cast<std::ptrdiff_t>(row.cells.size());
    row.cells.insert(row.cells.end(), std::make_move_iterator(fills.begin()),
                     std::make_move_iterator(fills.end()));
    std::inplace_merge(row.cells.begin(), row.cells.begin() + own, row.cells.end(),
                       [](const Cell& a, const Cell& b) { return a.column < b.column; });
  }

 private:
  struct Active {
    std::size_t index;
    std::optional<Cell> anchor;  // none while the top-left cell is empty
  };

  const std::vector<CellRange>& ranges_;
  const std::string& part_;
  std::vector<std::size_t> order_;  // range positions by first row
  std::size_t next_ = 0;
  std::vector<Active> active_;
  std::uint64_t filled_ = 0;
};

// Puts the pieces back together in document order: numbers rows that have
// no r attribute, checks the order, and hands out the rows with a value,
// merged ranges filled when a filler is given.
class Sequencer {
 public:
  Sequencer(const std::string& part, const std::function<void(Row&)>& on_row,
            MergeFiller* filler = nullptr)
      : part_(part), on_row_(on_row), filler_(filler) {}

  void deliver(ParsedPiece& piece) {
    for (Row& row : piece.rows) {
      const std::int64_t number = row.number == 0 ? previous_row_ + 1 : row.number;
      if (number > MAX_ROWS) {
        throw XlsxError("row " + std::to_string(number) + " in " + part_ +
                        " lies outside the sheet (rows 1 to 1048576)");
      }
      if (number <= previous_row_) {
        throw XlsxError("row " + std::to_string(number) + " in " + part_ + " follows row " +
                        std::to_string(previous_row_) + ": rows out of order");
      }
      previous_row_ = number;
      row.number = number;
      bounds_.last_row = std::max(bounds_.last_row, number);
      if (row.cells.empty()) continue;
      if (filler_) filler_->fill(row);
      on_row_(row);
    }
    bounds_.last_row = std::max(bounds_.last_row, piece.bounds.last_row);
    bounds_.last_column = std::max(bounds_.last_column, piece.bounds.last_column);
    bounds_.merged.insert(bounds_.merged.end(), piece.bounds.merged.begin(),
                          piece.bounds.merged.end());
    if (piece.error) std::rethrow_exception(piece.error);
  }

  SheetBounds bounds() const { return bounds_; }

 private:
  const std::string& part_;
  const std::function<void(Row&)>& on_row_;
  MergeFiller* filler_;
  std::int64_t previous_row_ = 0;
  SheetBounds bounds_;
};

locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public helpers

std::string to_string(const CellRange& range) {
  return column_letters(range.first_column) + std::to_string(range.first_row) + ":" +
         column_letters(range.last_column) + std::to_string(range.last_row);
}

std::optional<std::int64_t> column_number(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return std::nullopt;
  std::int64_t column = 0;
  for (char c : letters) {
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper < 'A' || upper > 'Z') return std::nullopt;
    column = column * 26 + (upper - 'A' + 1);
  }
  if (column > MAX_COLUMNS) return std::nullopt;
  return column;
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  const auto is = [&](std::string_view word) {
    return body.size() == word.size() &&
           std::equal(body.begin(), body.end(), word.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  };
  if (is("inf") || is("infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
  if (is("nan")) return std::nan("");
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // strtod_l reads the C locale's decimal point whatever the process locale,
  // and gives infinity on overflow and zero on underflow.
  char small[64];
  if (text.size() < sizeof small) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
    return strtod_l(small, nullptr, c_locale());
  }
  const std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale());
}

std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));
  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp;
  } else if (exponent < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    const auto point = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= point) {
      out += digits + std::string(point - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, point) + "." + digits.substr(point);
    }
  }
  return out;
}

const Cell& Sheet::cell(std::int64_t row, std::int64_t column) const {
  static const Cell empty;
  const auto r = std::lower_bound(rows.begin(), rows.end(), row,
                                  [](const Row& a, std::int64_t n) { return a.number < n; });
  if (r == rows.end() || r->number != row) return empty;
  const auto c = std::lower_bound(r->cells.begin(), r->cells.end(), column,
                                  [](const Cell& a, std::int64_t n) { return a.column < n; });
  if (c == r->cells.end() || c->column != column) return empty;
  return *c;
}

std::vector<std::vector<std::string>> Sheet::dense_texts() const {
  std::vector<std::vector<std::string>> out(
      static_cast<std::size_t>(bounds.last_row),
      std::vector<std::string>(static_cast<std::size_t>(bounds.last_column)));
  for (const Row& row : rows) {
    for (const Cell& cell : row.cells) {
      out[static_cast<std::size_t>(row.number - 1)][static_cast<std::size_t>(cell.column - 1)] =
          cell.text;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Workbook

struct Workbook::State {
  explicit State(const std::filesystem::path& path) : zip(path) {}
  explicit State(std::string bytes) : zip(std::move(bytes)) {}
  ZipArchive zip;
  std::vector<SheetInfo> sheets;
  std::optional<std::size_t> active;
  std::vector<std::string> strings;
  std::vector<bool> date_styles;
  bool date1904 = false;
};

namespace {

std::vector<std::string> read_shared_strings(const ZipArchive& zip, const std::string& part) {
  std::vector<std::string> out;
  if (part.empty() || !zip.contains(part)) return out;
  FragmentBatch batch(part, [&](pugi::xml_node si) { out.push_back(string_item_text(si)); });
  ElementSplitter splitter(part, "sst", {{"sst", "si"}},
                           [&](std::size_t, std::string_view xml) { batch.add(xml); });
  splitter.hand_out_runs({"sst"}, "si", [&](char* data, std::size_t size) {
    parse_fragment_in_place(part, data, size, [&](pugi::xml_node si) {
      if (is_named(si.name(), "si")) out.push_back(string_item_text(si));
    });
  });
  stream_document(zip, part, MAX_SHARED_STRINGS_BYTES, splitter, [&] { batch.flush(); });
  return out;
}

bool truthy(std::string_view value) { return value == "1" || value == "true"; }

}  // namespace

Workbook::Workbook(const std::filesystem::path& path)
    : Workbook(std::make_unique<State>(path)) {}

std::unique_ptr<Workbook> Workbook::from_memory(std::string bytes) {
  return std::unique_ptr<Workbook>(
      new Workbook(std::make_unique<State>(std::move(bytes))));
}

Workbook::Workbook(std::unique_ptr<State> state) {
  const ZipArchive& zip = state->zip;

  std::string workbook_part = "xl/workbook.xml";
  for (const auto& [id, rel] : read_relationships(zip, "")) {
    if (type_is(rel.type, "/officeDocument")) workbook_part = rel.target;
  }
  if (!zip.contains(workbook_part)) {
    throw XlsxError("the file holds no workbook (" + workbook_part + " is missing)");
  }
  std::string text = zip.read(workbook_part, MAX_SMALL_PART_BYTES);
  const auto doc = parse_document(workbook_part, text);
  const pugi::xml_node root = doc.document_element();
  if (local_name(root.name()) != "workbook") {
    throw XlsxError(workbook_part + " is not a workbook (root element <" +
                    std::string(local_name(root.name())) + ">)");
  }
  const auto rels = read_relationships(zip, workbook_part);

  state->date1904 = truthy(child(root, "workbookPr").attribute("date1904").value());
  for (pugi::xml_node s = child(child(root, "sheets"), "sheet"); s; s = s.next_sibling()) {
    if (s.type() != pugi::node_element || local_name(s.name()) != "sheet") continue;
    SheetInfo info{.name = s.attribute("name").value()};
    const auto rel = rels.find(attribute(s, "id").value());
    if (rel != rels.end()) {
      info.part = rel->second.target;
      info.is_worksheet = type_is(rel->second.type, "/worksheet");
    }
    state->sheets.push_back(std::move(info));
  }

  std::size_t active = 0;
  const pugi::xml_node view = child(child(root, "bookViews"), "workbookView");
  if (pugi::xml_attribute tab = view.attribute("activeTab")) {
    const long long value = tab.as_llong(-1);
    active = value < 0 ? state->sheets.size() : static_cast<std::size_t>(value);
  }
  if (active < state->sheets.size() && state->sheets[active].is_worksheet &&
      !state->sheets[active].part.empty()) {
    state->active = active;
  }

  std::string strings_part, styles_part;
  for (const auto& [id, rel] : rels) {
    if (type_is(rel.type, "/sharedStrings")) strings_part = rel.target;
    if (type_is(rel.type, "/styles")) styles_part = rel.target;
  }
  state->strings = read_shared_strings(zip, strings_part);
  state->date_styles = read_date_styles(zip, styles_part);
  state_ = std::move(state);
}

Workbook::~Workbook() { close(); }

void Workbook::close() { state_.reset(); }

const std::vector<SheetInfo>& Workbook::sheets() const {
  static const std::vector<SheetInfo> none;
  return state_ ? state_->sheets : none;
}

std::optional<std::size_t> Workbook::active_sheet() const {
  return state_ ? state_->active : std::nullopt;
}

namespace {

// Parses one piece of sheet data where it lies; safe to run on any thread,
// since it only reads the workbook's tables.
ParsedPiece parse_piece(std::string& xml, const std::string& part,
                        const std::vector<std::string>& strings,
                        const std::vector<bool>& date_styles, bool date1904) {
  ParsedPiece piece;
  RowReader reader(part, strings, date_styles, date1904, piece.rows);
  try {
    parse_fragment_in_place(part, xml.data(), xml.size(), [&](pugi::xml_node node) {
      if (is_named(node.name(), "row")) {
        reader.row(node);
      } else if (is_named(node.name(), "dimension")) {
        reader.dimension(node);
      } else if (is_named(node.name(), "mergeCell")) {
        reader.merge_cell(node);
      }
    });
  } catch (...) {
    piece.error = std::current_exception();
  }
  piece.bounds = reader.bounds();
  return piece;
}

// Thrown in the inflating thread when the rows are no longer wanted.
struct ReadingStopped {};

// The pieces in document order, from the thread that inflates and splits
// the sheet to the thread that hands out its rows.
class PieceQueue {
 public:
  explicit PieceQueue(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room; false once the reading side has stopped.
  bool push(std::future<ParsedPiece> piece) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || queue_.size() < capacity_; });
    if (stopped_) return false;
    queue_.push_back(std::move(piece));
    ready_.notify_one();
    return true;
  }

  // No more pieces; error is the failure that ended the inflating, if any.
  void close(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    closed_ = true;
    error_ = std::move(error);
    ready_.notify_one();
  }

  // The next piece; nothing once the queue is closed and empty.
  std::optional<std::future<ParsedPiece>> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    auto next = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return next;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    room_.notify_all();
  }

  std::exception_ptr error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::future<ParsedPiece>> queue_;
  std::size_t capacity_;
  bool closed_ = false;
  bool stopped_ = false;
  std::exception_ptr error_;
};

// Helpers that parse the pieces of a large sheet beside the thread that
// inflates it: two fewer than the processors, at most four.
unsigned piece_workers() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors <= 2 ? 0 : std::min(4u, processors - 2);
}

}  // namespace

SheetBounds Workbook::read_rows(std::size_t sheet, const std::function<void(Row&)>& on_row,
                                const std::vector<CellRange>& fill) {
  if (!state_) throw XlsxError("the workbook is closed");
  if (sheet >= state_->sheets.size() || !state_->sheets[sheet].is_worksheet ||
      state_->sheets[sheet].part.empty()) {
    throw XlsxError("sheet " + std::to_string(sheet) + " is no worksheet");
  }
  // Complete elements (the dimension, then the rows) are gathered in
  // document order into pieces of about PIECE_BYTES, and each piece is
  // parsed on its own. With helper threads one thread inflates and splits
  // the sheet, the helpers parse the pieces, and this thread puts the rows
  // back in order and hands them out; at most one piece per helper waits.
  static constexpr std::size_t PIECE_BYTES = 256 << 10;
  const std::string part = state_->sheets[sheet].part;
  const State& state = *state_;
  std::optional<MergeFiller> filler;
  if (!fill.empty()) filler.emplace(fill, part);
  Sequencer sequencer(part, on_row, filler ? &*filler : nullptr);
  const auto parse_job = [&state, &part](std::string xml) {
    return [&state, &part, xml = std::move(xml)]() mutable {
      return parse_piece(xml, part, state.strings, state.date_styles, state.date1904);
    };
  };
  // Inflates and splits the sheet, handing each piece to dispatch.
  const auto produce = [&](const std::function<void(std::string)>& dispatch) {
    std::string piece;
    const auto add = [&](const char* data, std::size_t size) {
      piece.append(data, size);
      if (piece.size() >= PIECE_BYTES) dispatch(std::exchange(piece, std::string()));
    };
    ElementSplitter splitter(part, "worksheet",
                             {{"worksheet", "dimension"},
                              {"worksheet", "sheetData", "row"},
                              {"worksheet", "mergeCells", "mergeCell"}},
                             [&](std::size_t, std::string_view xml) { add(xml.data(), xml.size()); });
    splitter.hand_out_runs({"worksheet", "sheetData"}, "row",
                           [&](char* data, std::size_t size) { add(data, size); });
    stream_document(state.zip, part, MAX_WORKSHEET_BYTES, splitter, [&] {
      if (!piece.empty()) dispatch(std::move(piece));
    });
  };

  const unsigned workers = piece_workers();
  if (workers == 0) {
    produce([&](std::string xml) {
      ParsedPiece piece = parse_job(std::move(xml))();
      sequencer.deliver(piece);
    });
    return sequencer.bounds();
  }

  PieceQueue queue(workers);
  std::thread producer([&] {
    std::exception_ptr error;
    try {
      produce([&](std::string xml) {
        if (!queue.push(std::async(std::launch::async, parse_job(std::move(xml))))) {
          throw ReadingStopped();
        }
      });
    } catch (...) {
      error = std::current_exception();
    }
    queue.close(error);
  });
  try {
    while (auto next = queue.pop()) {
      ParsedPiece piece = next->get();
      sequencer.deliver(piece);
    }
  } catch (...) {
    queue.stop();
    producer.join();
    throw;
  }
  producer.join();
  if (const auto error = queue.error()) std::rethrow_exception(error);
  return sequencer.bounds();
}

Sheet Workbook::read_sheet(std::size_t sheet) {
  Sheet out;
  out.bounds = read_rows(sheet, [&](Row& row) { out.rows.push_back(std::move(row)); });
  if (!out.bounds.merged.empty()) {
    MergeFiller filler(out.bounds.merged, state_->sheets[sheet].part);
    for (Row& row : out.rows) filler.fill(row);
  }
  return out;
}

}  // namespace tarven::adapters::xlsx
