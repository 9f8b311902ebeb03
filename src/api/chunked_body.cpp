/*
 * Decodes chunked framing as a state machine that can stop at any byte and resume with the next
 * input. feed moves from a size line to the data, to the line end after it, and back, until a zero
 * size leads to the trailer. Partial lines wait in line_ and the open chunk's missing bytes are
 * counted in remaining_. The caller must pass the same body string each time, since its length is
 * what the limit is measured against.
 */
#include "api/chunked_body.h"

#include <algorithm>
#include <cstdint>

#include "api/http_wire.h"

namespace tarven::api {
namespace {

// Longer size lines (chunk extensions) and trailers than any client sends.
constexpr std::size_t MAX_LINE = 4096;
constexpr std::size_t MAX_TRAILER = 16 * 1024;

}  // namespace

ChunkedDecoder::Status ChunkedDecoder::_size_line(std::string_view line,
                                                  const std::string& body) {
  std::size_t size = 0;
  std::size_t i = 0;
  // Cannot wrap below zero: a chunk is accepted only if it fits the room left, so body never
  // outgrows max_body_.
  const std::size_t room = max_body_ - body.size();
  for (; i < line.size(); ++i) {
    const int digit = hex_digit(line[i]);
    if (digit < 0) break;
    // Past the room left, the exact size no longer matters.
    if (size > room) continue;
    size = size > (SIZE_MAX - 15) / 16
               ? SIZE_MAX
               : size * 16 + static_cast<std::size_t>(digit);
  }
  if (i == 0) return Status::MALFORMED;
  const std::string_view rest = line.substr(i);
  if (!rest.empty() && rest.front() != ';' && rest.front() != ' ' &&
      rest.front() != '\t')
    return Status::MALFORMED;
  // Checked before any data of the chunk is taken, so an oversized chunk is refused on its
  // announcement alone.
  if (size > room) return Status::TOO_LARGE;
  remaining_ = size;
  state_ = size == 0 ? State::TRAILER : State::DATA;
  return Status::NEED_MORE;
}

ChunkedDecoder::Status ChunkedDecoder::feed(std::string_view input,
                                            std::size_t& consumed,
                                            std::string& body) {
  consumed = 0;
  while (consumed < input.size() && state_ != State::DONE) {
    const std::string_view rest = input.substr(consumed);
    if (state_ == State::DATA) {
      const std::size_t take = std::min(remaining_, rest.size());
      body.append(rest.data(), take);
      remaining_ -= take;
      consumed += take;
      if (remaining_ == 0) state_ = State::DATA_END;
      continue;
    }
    // The other states read lines.
    const auto nl = rest.find('\n');
    const std::size_t piece =
        nl == std::string_view::npos ? rest.size() : nl + 1;
    line_.append(rest.data(), piece);
    consumed += piece;
    if (state_ == State::TRAILER) trailer_bytes_ += piece;
    // Applies to unfinished lines too, so a line without an end cannot make line_ grow from call
    // to call.
    if (line_.size() > MAX_LINE || trailer_bytes_ > MAX_TRAILER)
      return Status::MALFORMED;
    if (nl == std::string_view::npos) break;
    std::string_view line(line_);
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Status status = Status::NEED_MORE;
    switch (state_) {
      case State::SIZE_LINE:
        status = _size_line(line, body);
        break;
      case State::DATA_END:
        // Chunk data must be followed directly by a line end; anything else means the announced
        // size was wrong.
        if (!line.empty()) status = Status::MALFORMED;
        state_ = State::SIZE_LINE;
        break;
      case State::TRAILER:
        if (line.empty()) state_ = State::DONE;
        break;
      default:
        break;
    }
    // Only now, because line is a view into line_.
    line_.clear();
    if (status != Status::NEED_MORE) return status;
  }
  return state_ == State::DONE ? Status::DONE : Status::NEED_MORE;
}

}  // namespace tarven::api
