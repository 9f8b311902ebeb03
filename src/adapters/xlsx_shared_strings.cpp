#include "adapters/xlsx_shared_strings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <future>
#include <string_view>

#include "adapters/worker_pool.h"
#include "adapters/xlsx_reader.h"
#include "adapters/xlsx_splitter.h"
#include "adapters/xlsx_xml.h"
#include "adapters/xlsx_zip.h"

namespace tarven::adapters::xlsx::detail {

std::string decode_escapes(std::string text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' &&
        text[i + 6] == '_' &&
        std::all_of(text.begin() + static_cast<long>(i) + 2,
                    text.begin() + static_cast<long>(i) + 6, [](char c) {
                      return std::isxdigit(static_cast<unsigned char>(c));
                    })) {
      const auto code =
          static_cast<char32_t>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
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

namespace {

// Appends the item's text before its escapes are decoded: the plain text,
// or the rich-text runs joined. Phonetic guides (rPh) are not part of it.
void append_item_text(pugi::xml_node item, std::string& out) {
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const auto name = local_name(c.name());
    if (name == "t") {
      out += c.child_value();
    } else if (name == "r") {
      if (pugi::xml_node t = child(c, "t")) out += t.child_value();
    }
  }
}

}  // namespace

std::string string_item_text(pugi::xml_node item) {
  std::string out;
  append_item_text(item, out);
  return decode_escapes(std::move(out));
}

void SharedStrings::add_item(pugi::xml_node item) {
  const std::size_t begin = text_.size();
  append_item_text(item, text_);
  // The escapes of the joined runs are decoded, as string_item_text does.
  if (text_.find("_x", begin) != std::string::npos) {
    std::string decoded = decode_escapes(text_.substr(begin));
    text_.resize(begin);
    text_ += decoded;
  }
  ends_.push_back(text_.size());
}

namespace {

// Tables larger than this are parsed on helper threads.
constexpr std::uint64_t PARALLEL_BYTES = 256 << 10;

// Parses the items the splitter hands out, where they lie, or for a large
// table on helper threads, and adds them to the table in document order.
// Each run and batch is parsed on its own, as it would be in turn, and
// settle reports the first failure in document order.
class ItemParser {
 public:
  ItemParser(const std::string& part, unsigned helpers, SharedStrings& out)
      : part_(part), out_(out), helpers_(helpers), pool_(helpers) {}

  void parse(char* data, std::size_t size) {
    if (helpers_ == 0) {
      _parse(part_, data, size, out_);
      return;
    }
    pending_.push_back(
        pool_.submit([this, xml = std::string(data, size)]() mutable {
          SharedStrings items;
          _parse(part_, xml.data(), xml.size(), items);
          return items;
        }));
    while (pending_.size() > 2 * helpers_) _settle_oldest();
  }

  // Takes every pending result in order; throws the first failure.
  void settle() {
    while (!pending_.empty()) _settle_oldest();
  }

 private:
  static void _parse(const std::string& part, char* data, std::size_t size,
                     SharedStrings& into) {
    parse_fragment_in_place(part, data, size, [&](pugi::xml_node si) {
      if (is_named(si.name(), "si")) into.add_item(si);
    });
  }

  void _settle_oldest() {
    auto next = std::move(pending_.front());
    pending_.pop_front();
    try {
      out_.append(next.get());
    } catch (...) {
      // What comes later no longer counts: this failure is the first.
      pending_.clear();
      throw;
    }
  }

  const std::string& part_;
  SharedStrings& out_;
  unsigned helpers_;
  std::deque<std::future<SharedStrings>> pending_;
  WorkerPool pool_;  // last: its jobs use the members above
};

}  // namespace

void SharedStrings::append(const SharedStrings& later) {
  const std::size_t base = text_.size();
  text_ += later.text_;
  for (const std::size_t end : later.ends_) ends_.push_back(base + end);
}

SharedStrings read_shared_strings(const ZipArchive& zip,
                                  const std::string& part) {
  SharedStrings out;
  if (part.empty() || !zip.contains(part)) return out;
  const auto declared = zip.declared_size(part);
  ItemParser parser(
      part, declared && *declared > PARALLEL_BYTES ? helper_threads() : 0, out);
  FragmentBatch batch(
      [&](char* data, std::size_t size) { parser.parse(data, size); });
  ElementSplitter splitter(
      part, "sst", {{"sst", "si"}},
      [&](std::size_t, std::string_view xml) { batch.add(xml); });
  splitter.hand_out_runs({"sst"}, "si", [&](char* data, std::size_t size) {
    parser.parse(data, size);
  });
  try {
    stream_document(zip, part, MAX_SHARED_STRINGS_BYTES, splitter,
                    [&] { batch.flush(); });
  } catch (...) {
    // A stretch parsed on a helper comes before what failed here, so its
    // failure is the one to report.
    parser.settle();
    throw;
  }
  parser.settle();
  return out;
}

}  // namespace tarven::adapters::xlsx::detail
