/*
 * Turns a Range header into a decision about a body of known size, then rewrites a finished answer
 * to match. choose_range only computes; apply_byte_range feeds it the header and the body's length
 * and acts on the result. A header that cannot be parsed comes back as WHOLE, so the answer keeps
 * its status and full body.
 */
#include "api/byte_range.h"

#include <string>

#include "api/http_wire.h"

namespace tarven::api {
namespace {

std::optional<std::size_t> digits(std::string_view text) {
  // At most 18 digits keep the value below 10^18, which a 64-bit size_t holds, so the loop needs
  // no overflow check.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace

RangeChoice choose_range(std::optional<std::string_view> header,
                         std::size_t size) {
  using Kind = RangeChoice::Kind;
  if (!header) return {};
  std::string_view range_set = trim_blanks(*header);
  const std::string_view unit = "bytes=";
  if (range_set.size() < unit.size()) return {};
  if (ascii_lower(range_set.substr(0, unit.size())) != unit) return {};
  range_set = trim_blanks(range_set.substr(unit.size()));
  if (range_set.find(',') != std::string_view::npos) return {};
  const auto dash = range_set.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view from = trim_blanks(range_set.substr(0, dash));
  const std::string_view to = trim_blanks(range_set.substr(dash + 1));
  if (from.empty()) {  // the last n bytes
    const auto n = digits(to);
    if (!n) return {};
    if (*n == 0 || size == 0) return {Kind::UNSATISFIABLE, {}};
    // For "bytes=-500" and a body of 2000 bytes this gives 1500 to 1999; a suffix longer than the
    // body gives the whole body, still as a PART.
    const std::size_t take = std::min(*n, size);
    return {Kind::PART, {size - take, size - 1}};
  }
  const auto first = digits(from);
  if (!first) return {};
  std::size_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto parsed = digits(to);
    // A backward range such as 5-2 is malformed, not unsatisfiable, so this test comes before the
    // one for a start past the end.
    if (!parsed || *parsed < *first) return {};
    last = std::min(*parsed, last);
  }
  if (*first >= size) return {Kind::UNSATISFIABLE, {}};
  return {Kind::PART, {*first, last}};
}

void apply_byte_range(const HttpRequest& request, HttpResponse& response) {
  if (response.status != 200) return;
  response.headers.emplace_back("Accept-Ranges", "bytes");
  if (request.header("if-range")) return;
  const auto header = request.header("range");
  const RangeChoice choice = choose_range(
      header ? std::optional<std::string_view>(*header) : std::nullopt,
      response.body.size());
  // Taken before the body is replaced, because Content-Range states the full length.
  const std::string size = std::to_string(response.body.size());
  switch (choice.kind) {
    case RangeChoice::Kind::WHOLE:
      return;
    case RangeChoice::Kind::UNSATISFIABLE:
      response = error_response(416, "Range Not Satisfiable");
      response.headers.emplace_back("Content-Range", "bytes */" + size);
      return;
    case RangeChoice::Kind::PART:
      response.status = 206;
      response.body = response.body.substr(
          choice.range.first, choice.range.last - choice.range.first + 1);
      response.headers.emplace_back(
          "Content-Range", "bytes " + std::to_string(choice.range.first) + "-" +
                               std::to_string(choice.range.last) + "/" + size);
      return;
  }
}

}  // namespace tarven::api
