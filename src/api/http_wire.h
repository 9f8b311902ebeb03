#pragma once

// The HTTP/1.1 wire form of requests and responses, as pure functions over
// bytes: the server (server.h) feeds them what the socket delivers, and
// tests and fuzzers drive them without one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http.h"

namespace tarven::api {

// How the body of a request is delimited.
enum class BodyFraming { NONE, LENGTH, CHUNKED };

struct RequestHead {
  std::string method;
  std::string target;     // as sent: path and query, still encoded
  int minor_version = 1;  // HTTP/1.minor_version
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case
  BodyFraming framing = BodyFraming::NONE;
  std::size_t content_length = 0;
  bool keep_alive = true;
  bool expect_continue = false;
};

// A request the server answers with status and detail without running it,
// and after which it closes the connection.
struct WireError {
  int status;
  std::string detail;
};

struct HeadParse {
  std::optional<RequestHead> head;  // set when complete and valid
  std::optional<WireError> error;   // set when the bytes cannot be a request
  std::size_t consumed = 0;  // bytes of the head, its blank line included
};

// Reads one request head from the start of bytes. Neither head nor error
// means more bytes are needed. Empty lines before the request line are
// skipped; a head longer than max_head is 431; a body length that no client
// could mean (a Transfer-Encoding other than chunked, several different
// Content-Length values, both framings at once) is an error, never a guess.
HeadParse parse_request_head(std::string_view bytes, std::size_t max_head);

// Percent-decoding: %XX becomes its byte, malformed escapes stay as written,
// and with plus_as_space "+" becomes a blank (query texts).
std::string url_decode(std::string_view text, bool plus_as_space);

// The request the application sees: decoded path, query parameters in
// order (a name without "=" has the value ""), the first value of each
// header, and the body.
HttpRequest to_http_request(const RequestHead& head, std::string body);

// Byte-level helpers of the wire forms, whose names and tokens are ASCII.
std::string_view trim_blanks(std::string_view text);  // spaces and tabs
std::string ascii_lower(std::string_view text);
int hex_digit(char c);  // -1 for anything that is not a hex digit

// The reason phrase of a status code ("OK", "Payload Too Large", ...).
const char* reason_phrase(int status);

// The bytes of one response: status line, Content-Type, Content-Length,
// Connection, the response's own headers, and the body unless head_only.
std::string render_response(const HttpResponse& response, bool keep_alive,
                            bool head_only);

// The same in two parts, the head up to its blank line and the body (empty
// when head_only or the status has none), so a large body is sent as it is
// instead of copied behind the head.
std::pair<std::string, std::string> render_response_parts(HttpResponse response,
                                                          bool keep_alive,
                                                          bool head_only);

}  // namespace tarven::api
