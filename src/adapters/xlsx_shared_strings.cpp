#include "adapters/xlsx_shared_strings.h"

#include <algorithm>
#include <cctype>
#include <string_view>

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

SharedStrings read_shared_strings(const ZipArchive& zip,
                                  const std::string& part) {
  SharedStrings out;
  if (part.empty() || !zip.contains(part)) return out;
  FragmentBatch batch(part, [&](pugi::xml_node si) { out.add_item(si); });
  ElementSplitter splitter(
      part, "sst", {{"sst", "si"}},
      [&](std::size_t, std::string_view xml) { batch.add(xml); });
  splitter.hand_out_runs({"sst"}, "si", [&](char* data, std::size_t size) {
    parse_fragment_in_place(part, data, size, [&](pugi::xml_node si) {
      if (is_named(si.name(), "si")) out.add_item(si);
    });
  });
  stream_document(zip, part, MAX_SHARED_STRINGS_BYTES, splitter,
                  [&] { batch.flush(); });
  return out;
}

}  // namespace tarven::adapters::xlsx::detail
