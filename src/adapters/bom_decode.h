#pragma once

// The bytes of a BOM export as text: assembly houses write UTF-16, older
// tools ISO-8859-1, everyone else UTF-8.

#include <string>

namespace tarven::adapters {

// UTF-16 with a byte-order mark (little or big endian) converted to UTF-8,
// a lone surrogate or an odd last byte as U+FFFD; else UTF-8 with a leading
// byte-order mark dropped or, when the bytes are not valid UTF-8, the whole
// file read as ISO-8859-1 (the mark then stays). CR LF and lone CR become
// LF.
std::string decode_bom_bytes(std::string bytes);

}  // namespace tarven::adapters
