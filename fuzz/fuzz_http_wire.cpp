// Raw bytes from the network, as the server reads them: a request head, a
// chunked body delivered in pieces of any size, and a Range header. The
// reading must not depend on how the bytes were cut into pieces, a body
// never passes its limit, and a chosen range lies inside the file.

#include <cstdint>
#include <string>
#include <string_view>

#include "api/byte_range.h"
#include "api/chunked_body.h"
#include "api/http_wire.h"

namespace {

constexpr std::size_t MAX_HEAD = 2048;
constexpr std::size_t MAX_BODY = 4096;

using tarven::api::ChunkedDecoder;

// Decodes all of input, handed over piece bytes at a time.
ChunkedDecoder::Status decode(std::string_view input, std::size_t piece,
                              std::string& body, std::size_t& used) {
  ChunkedDecoder decoder(MAX_BODY);
  used = 0;
  auto status = ChunkedDecoder::Status::NEED_MORE;
  while (status == ChunkedDecoder::Status::NEED_MORE && used < input.size()) {
    std::size_t consumed = 0;
    const auto part = input.substr(used, piece);
    status = decoder.feed(part, consumed, body);
    if (consumed > part.size()) __builtin_trap();
    used += consumed;
    if (consumed == 0 && status == ChunkedDecoder::Status::NEED_MORE) break;
  }
  if (body.size() > MAX_BODY) __builtin_trap();
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tarven::api;
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1,
                               size - 1);

  const HeadParse parsed = parse_request_head(bytes, MAX_HEAD);
  if (parsed.head && parsed.error) __builtin_trap();
  if (!parsed.head) return 0;
  if (parsed.consumed > bytes.size()) __builtin_trap();
  // The head alone reads the same as the head with anything behind it.
  const HeadParse alone =
      parse_request_head(bytes.substr(0, parsed.consumed), MAX_HEAD);
  if (!alone.head || alone.consumed != parsed.consumed ||
      alone.head->target != parsed.head->target)
    __builtin_trap();

  const HttpRequest request = to_http_request(*parsed.head, "");
  render_response(json_response(200, tarven::Json::object()),
                  parsed.head->keep_alive, parsed.head->method == "HEAD");

  if (parsed.head->framing == BodyFraming::CHUNKED) {
    const std::string_view rest = bytes.substr(parsed.consumed);
    std::string whole_body, piece_body;
    std::size_t whole_used = 0, piece_used = 0;
    const auto whole = decode(rest, rest.size() + 1, whole_body, whole_used);
    const auto pieces = decode(rest, piece, piece_body, piece_used);
    if (whole != pieces) __builtin_trap();
    if (whole == ChunkedDecoder::Status::DONE &&
        (whole_body != piece_body || whole_used != piece_used))
      __builtin_trap();
  }

  if (const auto range = request.header("range")) {
    const std::size_t file_size = data[0];
    const RangeChoice choice = choose_range(*range, file_size);
    if (choice.kind == RangeChoice::Kind::PART &&
        (choice.range.first > choice.range.last ||
         choice.range.last >= file_size))
      __builtin_trap();
  }
  return 0;
}
