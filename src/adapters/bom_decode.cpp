/*
 * Turns the raw bytes of an export into UTF-8 text with LF line ends, so later steps deal with a
 * single encoding. decode_bom_bytes picks a route from the leading bytes and a validity check, and
 * every route ends in the same newline pass. That pass has to come last: in UTF-16 a CR takes two
 * bytes, so replacing single bytes before conversion would break code units.
 */
#include "adapters/bom_decode.h"

#include <cstring>

#include "util/text.h"

namespace tarven::adapters {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// CR LF and lone CR become LF, in place: one pass, and none at all for the
// usual file without a CR.
void normalize_newlines_in_place(std::string& text) {
  const void* first = std::memchr(text.data(), '\r', text.size());
  if (first == nullptr) return;
  // Writing starts at the first CR and out never overtakes in, so only bytes already read are
  // overwritten: "a\r\nb\rc" shrinks from six bytes to the five of "a\nb\nc".
  std::size_t out = static_cast<std::size_t>(
      static_cast<const char*>(first) - text.data());
  for (std::size_t in = out; in < text.size(); ++in) {
    const char c = text[in];
    if (c == '\r') {
      text[out++] = '\n';
      if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
    } else {
      text[out++] = c;
    }
  }
  text.resize(out);
}

std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  // Reads bytes i and i + 1, so the caller checks the range first.
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (b << 8 | a) : (a << 8 | b);
  };
  const auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  constexpr char32_t REPLACEMENT = 0xFFFD;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A lone surrogate cannot be written in UTF-8; it is marked, not lost
    // silently as a shorter text.
    put(c >= 0xD800 && c < 0xE000 ? REPLACEMENT : c);
  }
  if (i < bytes.size()) put(REPLACEMENT);  // an odd byte at the end
  return out;
}

}  // namespace

std::string decode_bom_bytes(std::string bytes) {
  const std::string_view view(bytes);
  // Tested before the UTF-8 check, which these bytes would fail, sending the file down the
  // ISO-8859-1 route. view points into bytes, so nothing may read it once a branch has changed
  // them.
  if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
    bytes = utf16_to_utf8(view.substr(2), view[0] == '\xFF');
  } else if (!util::is_valid_utf8(bytes)) {
    bytes = util::latin1_to_utf8(bytes);
  } else if (view.starts_with(BYTE_ORDER_MARK)) {
    bytes.erase(0, BYTE_ORDER_MARK.size());
  }
  normalize_newlines_in_place(bytes);
  return bytes;
}

}  // namespace tarven::adapters
