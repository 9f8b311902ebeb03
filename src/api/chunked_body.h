#pragma once

// Decodes a chunked request body as its bytes arrive, and refuses it as soon
// as its decoded size passes the limit: the limit holds for every body, not
// only for those that announce their length.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarven::api {

class ChunkedDecoder {
 public:
  enum class Status { NEED_MORE, DONE, TOO_LARGE, MALFORMED };

  explicit ChunkedDecoder(std::size_t max_body) : max_body_(max_body) {}

  // Takes bytes from the front of input (consumed tells how many), appends
  // the chunks' data to body, and says where the body stands. Bytes after
  // the body's end are left for the next request.
  Status feed(std::string_view input, std::size_t& consumed, std::string& body);

 private:
  enum class State { SIZE_LINE, DATA, DATA_END, TRAILER, DONE };
  Status _size_line(std::string_view line, const std::string& body);

  std::size_t max_body_;
  State state_ = State::SIZE_LINE;
  std::size_t remaining_ = 0;  // of the current chunk
  std::string line_;           // a size or trailer line not yet complete
  std::size_t trailer_bytes_ = 0;
};

}  // namespace tarven::api
