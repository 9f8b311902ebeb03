#pragma once

// The one way the product turns the bytes of a text file into UTF-8 text:
// byte-order marks, UTF-16, ISO-8859-1 fallback and line ends are decided
// here and nowhere else.

#include <optional>
#include <string>
#include <string_view>

namespace tarven::util {

enum class ByteOrderMark { NONE, UTF8, UTF16_LE, UTF16_BE };

// The byte-order mark the bytes start with.
ByteOrderMark byte_order_mark(std::string_view bytes);

// The bytes after a leading UTF-8 byte-order mark; all of them without one.
std::string_view without_utf8_mark(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Each byte one character (ISO-8859-1), re-encoded as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// UTF-16 code units (no mark) as UTF-8; a lone surrogate or an odd last
// byte becomes U+FFFD, so that nothing is lost silently.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian);

// Strict UTF-8 (configuration and rule files): the text with a leading
// byte-order mark dropped; nothing when the bytes are not valid UTF-8.
std::optional<std::string> decode_utf8(std::string bytes);

struct DecodeOptions {
  // Text marked as UTF-16 (little or big endian) is read as UTF-16.
  bool utf16 = false;
  // CR LF and lone CR become LF.
  bool unify_newlines = false;
};

// Decodes a text file's bytes: UTF-8 with a leading byte-order mark dropped,
// or, when the bytes are not valid UTF-8, the whole file as ISO-8859-1 (the
// mark then stays).
std::string decode_text_bytes(std::string bytes,
                              const DecodeOptions& options = {});

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string text);

}  // namespace tarven::util
