#pragma once

// Range requests for the UI's static files: one byte range at most. A
// header asking for several ranges is answered with the whole file, since
// each range would otherwise cost a copy of it in the answer.

#include <cstddef>
#include <optional>
#include <string_view>

#include "api/http.h"

namespace tarven::api {

struct ByteRange {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};

struct RangeChoice {
  enum class Kind { WHOLE, PART, UNSATISFIABLE } kind = Kind::WHOLE;
  ByteRange range;
};

// What a Range header asks of a body of size bytes: PART for one valid
// range (clamped to the body), UNSATISFIABLE for one range that starts
// past the end, WHOLE for anything else (no header, another unit, several
// ranges, a malformed one), which the answer then ignores.
RangeChoice choose_range(std::optional<std::string_view> header,
                         std::size_t size);

// Applies the request's Range to a complete 200 file answer: 206 with
// Content-Range for a part, 416 for a range past the end, else unchanged.
// Every file answer says it takes ranges. An If-Range header (the file has
// no validators to compare) sends the whole file.
void apply_byte_range(const HttpRequest& request, HttpResponse& response);

}  // namespace tarven::api
