/*
 * Turns the raw bytes of a request into a RequestHead, that head and its body into the HttpRequest
 * the application handles, and an HttpResponse back into bytes. parse_request_head cuts the input
 * into lines, checks the request line, then each header, and settles the body framing last, once
 * all headers are known. Percent-decoding waits until to_http_request, so the head keeps the
 * target as sent. No state is kept between calls: an incomplete head is parsed again from its
 * first byte when more input is there.
 */
#include "api/http_wire.h"

#include <limits>

namespace tarven::api {
namespace {

// Compares against ASCII ranges, so the result does not depend on the locale as std::isalnum
// would.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// An empty text is no token, which refuses a header line such as ": x" and a request line that
// begins with a blank.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// The comma-separated elements of a header value, lower case.
std::vector<std::string> list_elements(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With <=, a start equal to the size still yields a valid, empty substr; the step after the last
  // element makes it size + 1 and ends the loop. "a,,B" gives "a" and "b".
  while (start <= value.size()) {
    auto comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const auto item = trim_blanks(value.substr(start, comma - start));
    if (!item.empty()) out.push_back(ascii_lower(item));
    start = comma + 1;
  }
  return out;
}

// Leaves head unset and consumed at 0.
HeadParse failed(int status, std::string detail) {
  HeadParse out;
  out.error = WireError{status, std::move(detail)};
  return out;
}

// Digits only; values beyond size_t saturate, and are refused as too large.
std::optional<std::size_t> parse_length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying because size_t wraps: value * 10 + digit fits exactly when value
    // <= (max - digit) / 10. Once saturated, value exceeds that bound for any further digit and
    // stays at the maximum.
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10)
      value = std::numeric_limits<std::size_t>::max();
    else
      value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// The result is a view into the caller's bytes and is valid only as long as they are.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HeadParse parse_request_head(std::string_view bytes, std::size_t max_head) {
  std::size_t start = 0;
  // Robustness: blank lines before a request (left over from a previous
  // body's CRLF) are skipped.
  while (start < bytes.size() && (bytes[start] == '\r' || bytes[start] == '\n'))
    ++start;

  // These are views into bytes. What goes into the result is copied to std::string, so the head
  // can outlive the input buffer.
  std::vector<std::string_view> lines;
  std::size_t pos = start;
  std::optional<std::size_t> end;
  while (true) {
    const auto nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) break;
    std::string_view line = bytes.substr(pos, nl - pos);
    // Lines may end in CRLF or LF alone. Only one CR is taken off; a second one stays in the line
    // and fails the checks below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    // Counted from after the skipped blank lines and tested before the empty-line check, so the
    // head must fit in max_head with its final blank line included.
    if (pos - start > max_head) break;
    if (line.empty()) {
      end = pos;
      break;
    }
    lines.push_back(line);
  }
  if (!end) {
    if (bytes.size() - start > max_head)
      return failed(431, "Request Header Fields Too Large");
    return {};
  }

  RequestHead head;
  // Request line: METHOD SP target SP HTTP/1.x
  const std::string_view request_line = lines.front();
  const auto sp1 = request_line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos
                       ? std::string_view::npos
                       : request_line.find(' ', sp1 + 1);
  // Exactly two blanks are required. "GET /a b HTTP/1.1" has three and is refused rather than
  // split at a guess.
  if (sp2 == std::string_view::npos ||
      request_line.find(' ', sp2 + 1) != std::string_view::npos)
    return failed(400, "Bad Request");
  const auto method = request_line.substr(0, sp1);
  const auto target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto version = request_line.substr(sp2 + 1);
  if (!is_token(method)) return failed(400, "Bad Request");
  if (target.empty() || (target.front() != '/' && target != "*"))
    return failed(400, "Bad Request");
  // The cast keeps bytes above 0x7f from turning negative where char is signed, which would make
  // them fail the <= 0x20 test.
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return failed(400, "Bad Request");
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" ||
      version[6] != '.' || version[5] < '0' || version[5] > '9' ||
      version[7] < '0' || version[7] > '9')
    return failed(400, "Bad Request");
  // The version is well formed at this point, so "HTTP/2.0" gets 505 where "HTTP/x" got 400.
  if (version[5] != '1') return failed(505, "HTTP Version Not Supported");
  head.method = std::string(method);
  head.target = std::string(target);
  head.minor_version = version[7] - '0';
  head.keep_alive = head.minor_version >= 1;

  std::optional<std::size_t> length;
  std::vector<std::string> codings;
  bool has_host = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Folded continuation lines are obsolete and read differently by
    // different parsers; a request that uses them is refused.
    if (line.front() == ' ' || line.front() == '\t')
      return failed(400, "Bad Request");
    const auto colon = line.find(':');
    // The name must be a token right up to the colon, so "Host : x" is refused.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
      return failed(400, "Bad Request");
    const auto value = trim_blanks(line.substr(colon + 1));
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
        return failed(400, "Bad Request");
    std::string name = ascii_lower(line.substr(0, colon));
    if (name == "content-length") {
      const auto parsed = parse_length(value);
      // A repeated Content-Length passes when the numbers agree. A list in one header, such as "5,
      // 5", is not all digits and is refused.
      if (!parsed || (length && *length != *parsed))
        return failed(400, "Bad Request");
      length = parsed;
    } else if (name == "transfer-encoding") {
      // Several Transfer-Encoding headers form one list, which is judged after the loop.
      for (auto& coding : list_elements(value))
        codings.push_back(std::move(coding));
    } else if (name == "host") {
      if (has_host) return failed(400, "Bad Request");
      has_host = true;
    } else if (name == "connection") {
      for (const auto& option : list_elements(value)) {
        if (option == "close") head.keep_alive = false;
        // Limited to HTTP/1.0, so under HTTP/1.1 a "close" cannot be undone by a later option.
        if (option == "keep-alive" && head.minor_version == 0)
          head.keep_alive = true;
      }
    } else if (name == "expect") {
      if (ascii_lower(value) == "100-continue") head.expect_continue = true;
    }
    head.headers.emplace_back(std::move(name), std::string(value));
  }
  if (!codings.empty()) {
    // Both framings at once is how requests are smuggled past a proxy.
    if (length) return failed(400, "Bad Request");
    // The list must be this single element: "gzip, chunked" and a doubled "chunked" both give 501.
    if (codings != std::vector<std::string>{"chunked"})
      return failed(501, "Transfer-Encoding not supported");
    head.framing = BodyFraming::CHUNKED;
  } else if (length) {
    head.framing = *length > 0 ? BodyFraming::LENGTH : BodyFraming::NONE;
    head.content_length = *length;
  }
  HeadParse out;
  out.head = std::move(head);
  // An offset from the start of bytes, so skipped leading blank lines count too and the body
  // begins exactly here.
  out.consumed = *end;
  return out;
}

std::string url_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escape needs two more characters, so "%4" at the end stays as written. Each is decoded
    // once: "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_as_space && c == '+' ? ' ' : c);
  }
  return out;
}

HttpRequest to_http_request(const RequestHead& head, std::string body) {
  HttpRequest out;
  out.method = head.method;
  const auto question = head.target.find('?');
  // Without a "?" question is npos, and substr takes the whole target.
  out.path =
      url_decode(std::string_view(head.target).substr(0, question), false);
  if (question != std::string::npos) {
    const std::string_view query =
        std::string_view(head.target).substr(question + 1);
    std::size_t start = 0;
    // Splitting comes before decoding, so an escaped separator remains data: "a=1%262" gives a the
    // value "1&2". Only the first "=" separates name from value.
    while (start <= query.size()) {
      auto amp = query.find('&', start);
      if (amp == std::string_view::npos) amp = query.size();
      const auto pair = query.substr(start, amp - start);
      if (!pair.empty()) {
        const auto eq = pair.find('=');
        out.query.emplace(url_decode(pair.substr(0, eq), true),
                          eq == std::string_view::npos
                              ? ""
                              : url_decode(pair.substr(eq + 1), true));
      }
      start = amp + 1;
    }
  }
  for (const auto& [name, value] : head.headers)
    out.headers.emplace(name, value);
  out.body = std::move(body);
  return out;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 422:
      return "Unprocessable Entity";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // Codes without an entry get a phrase by range, for example 418 "Bad Request" and 502
      // "Internal Server Error".
      return status < 400   ? "OK"
             : status < 500 ? "Bad Request"
                            : "Internal Server Error";
  }
}

namespace {

// Decides both the headers in render_head and the body in the two render functions, which have to
// agree.
bool is_bodiless(int status) {
  return status == 204 || status == 304 || (status >= 100 && status < 200);
}

std::string render_head(const HttpResponse& response, bool keep_alive) {
  const bool bodiless = is_bodiless(response.status);
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    reason_phrase(response.status) + "\r\n";
  if (!response.content_type.empty() && !bodiless)
    out += "Content-Type: " + response.content_type + "\r\n";
  // Uses the body's size even when head_only leaves the body out, so the head is the same as for
  // the full answer.
  if (!bodiless)
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  for (const auto& [name, value] : response.headers)
    out += name + ": " + value + "\r\n";
  out += "\r\n";
  return out;
}

}  // namespace

std::string render_response(const HttpResponse& response, bool keep_alive,
                            bool head_only) {
  std::string out = render_head(response, keep_alive);
  if (!head_only && !is_bodiless(response.status)) out += response.body;
  return out;
}

// Takes the response by value so the body can be moved out. The head comes first because its
// Content-Length needs the body still in place.
std::pair<std::string, std::string> render_response_parts(HttpResponse response,
                                                          bool keep_alive,
                                                          bool head_only) {
  std::string head = render_head(response, keep_alive);
  if (head_only || is_bodiless(response.status)) return {std::move(head), {}};
  return {std::move(head), std::move(response.body)};
}

}  // namespace tarven::api
