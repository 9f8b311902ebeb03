#include "adapters/xlsx_splitter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "adapters/xlsx_reader.h"
#include "adapters/xlsx_xml.h"
#include "adapters/xlsx_zip.h"
#include "util/decode.h"

namespace tarven::adapters::xlsx::detail {
namespace {

// Where needle first occurs in text; npos when it does not. memmem skips
// ahead by the needle, where a search for its first byte would stop at
// every '<' of the markup.
std::size_t find_text(std::string_view text, std::string_view needle) {
  const void* at =
      memmem(text.data(), text.size(), needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(at) -
                                                  text.data());
}

}  // namespace

ElementSplitter::ElementSplitter(std::string part, std::string root,
                                 std::vector<std::vector<std::string>> paths,
                                 Handler handler)
    : part_(std::move(part)),
      root_(std::move(root)),
      paths_(std::move(paths)),
      handler_(std::move(handler)) {}

void ElementSplitter::hand_out_runs(
    std::vector<std::string> container, std::string child,
    std::function<void(char* data, std::size_t size)> on_children) {
  run_container_ = std::move(container);
  run_child_ = std::move(child);
  on_run_ = std::move(on_children);
}

void ElementSplitter::feed(const char* data, std::size_t size) {
  buf_.append(data, size);
  _scan();
  _compact();
}

void ElementSplitter::finish() {
  _scan();
  if (!seen_root_) _fail("no root element");
  if (!stack_.empty() || capture_start_ ||
      buf_.find('<', pos_) != std::string::npos) {
    _fail("the document ends before its elements are closed");
  }
}

void ElementSplitter::_fail(const std::string& what) const {
  throw XlsxError("XML error in " + part_ + ": " + what);
}

// Position just past the end of the markup that starts at pos_, or npos
// when more input is needed.
std::size_t ElementSplitter::_find_end(std::string_view pattern,
                                       std::size_t from) const {
  const auto at = buf_.find(pattern, from);
  return at == std::string::npos ? at : at + pattern.size();
}

std::size_t ElementSplitter::_tag_end(std::size_t from) const {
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

bool ElementSplitter::_matches(std::size_t depth, std::string_view name,
                               std::size_t* index) const {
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
bool ElementSplitter::_run_step() {
  // Only bytes that arrived since the last step are searched (less the
  // length of a tag, which may straddle the boundary), so a run costs time
  // in proportion to its length however the input is cut.
  const std::size_t fresh = std::max(pos_, checked_);
  const auto from = [&](const std::string& needle) {
    return std::max(pos_,
                    fresh >= needle.size() ? fresh - needle.size() + 1 : 0);
  };
  if (_has_special_markup()) {
    in_run_ = false;
    return true;
  }
  const std::string_view text(buf_);
  const std::size_t container_from = from(run_end_container_);
  if (const auto end =
          find_text(text.substr(container_from), run_end_container_);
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
bool ElementSplitter::_has_special_markup() {
  const std::size_t from = std::max(pos_, checked_ > 0 ? checked_ - 1 : 0);
  for (const char mark : {'!', '?'}) {
    const char* p = buf_.data() + from;
    const char* end = buf_.data() + buf_.size();
    while ((p = static_cast<const char*>(std::memchr(
                p, mark, static_cast<std::size_t>(end - p)))) != nullptr) {
      if (p > buf_.data() + pos_ && p[-1] == '<') return true;
      ++p;
    }
  }
  checked_ = buf_.size();
  return false;
}

void ElementSplitter::_emit_run(std::size_t end) {
  if (end > pos_) on_run_(buf_.data() + pos_, end - pos_);
  pos_ = end;
}

void ElementSplitter::_scan() {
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
std::optional<bool> ElementSplitter::_names_capture(std::size_t at) const {
  const std::size_t after = at + capture_name_.size();
  if (after >= buf_.size()) return std::nullopt;
  if (buf_.compare(at, capture_name_.size(), capture_name_) != 0) return false;
  const char c = buf_[after];
  return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

void ElementSplitter::_open_tag(std::size_t end) {
  const bool self_closing = buf_[end - 2] == '/';
  if (capture_start_) {
    if (!self_closing) ++capture_depth_;
    return;
  }
  std::size_t name_end = pos_ + 1;
  while (name_end < end &&
         !std::isspace(static_cast<unsigned char>(buf_[name_end])) &&
         buf_[name_end] != '/' && buf_[name_end] != '>') {
    ++name_end;
  }
  const std::string qualified = buf_.substr(pos_ + 1, name_end - pos_ - 1);
  const std::string name(local_name(qualified.c_str()));
  if (stack_.empty()) {
    if (seen_root_) _fail("content after the document element");
    if (name != root_)
      _fail("expected a <" + root_ + "> document, found <" + name + ">");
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
    const std::string prefix =
        qualified.substr(0, qualified.size() - name.size());
    in_run_ = true;
    run_end_container_ = "</" + qualified;
    run_end_child_ = "</" + prefix + run_child_ + ">";
    pos_ = end;
  }
}

void ElementSplitter::_close_tag(std::size_t end) {
  if (capture_start_) {
    if (--capture_depth_ == 0) {
      const std::size_t start = *capture_start_;
      capture_start_.reset();
      handler_(capture_index_,
               std::string_view(buf_.data() + start, end - start));
    }
    return;
  }
  std::size_t name_end = end - 1;
  while (name_end > pos_ + 2 &&
         std::isspace(static_cast<unsigned char>(buf_[name_end - 1]))) {
    --name_end;
  }
  const std::string qualified = buf_.substr(pos_ + 2, name_end - pos_ - 2);
  if (stack_.empty() || stack_.back() != local_name(qualified.c_str())) {
    _fail("unexpected end tag </" + qualified + ">");
  }
  stack_.pop_back();
}

// Drops the bytes already handled, so that memory stays near one element.
void ElementSplitter::_compact() {
  const std::size_t keep = capture_start_ ? *capture_start_ : pos_;
  if (keep < (1 << 16) && keep * 2 < buf_.size()) return;
  buf_.erase(0, keep);
  pos_ -= keep;
  checked_ = checked_ > keep ? checked_ - keep : 0;
  if (capture_start_) capture_start_ = 0;
}

FragmentBatch::FragmentBatch(
    std::function<void(char* data, std::size_t size)> on_batch)
    : on_batch_(std::move(on_batch)) {}

void FragmentBatch::add(std::string_view xml) {
  text_.append(xml);
  if (text_.size() >= FLUSH_BYTES) flush();
}

void FragmentBatch::flush() {
  if (text_.empty()) return;
  on_batch_(text_.data(), text_.size());
  text_.clear();
}

void stream_document(const ZipArchive& zip, const std::string& part,
                     std::uint64_t limit, ElementSplitter& splitter,
                     const std::function<void()>& after) {
  bool first = true;
  zip.stream(part, limit, [&](const char* data, std::size_t size) {
    if (first) {
      first = false;
      const std::string_view head(data, size);
      const util::ByteOrderMark mark = util::byte_order_mark(head);
      if (mark == util::ByteOrderMark::UTF16_LE ||
          mark == util::ByteOrderMark::UTF16_BE) {
        throw XlsxError("XML error in " + part +
                        ": UTF-16 parts are not supported");
      }
      const std::string_view text = util::without_utf8_mark(head);
      data = text.data();
      size = text.size();
    }
    splitter.feed(data, size);
  });
  splitter.finish();
  after();
}

}  // namespace tarven::adapters::xlsx::detail
