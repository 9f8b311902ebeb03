#include "api/byte_range.h"

#include <string>

namespace tarven::api {
namespace {

std::optional<std::size_t> digits(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

RangeChoice choose_range(std::optional<std::string_view> header, std::size_t size) {
  using Kind = RangeChoice::Kind;
  if (!header) return {};
  std::string_view spec = trimmed(*header);
  const std::string_view unit = "bytes=";
  if (spec.size() < unit.size()) return {};
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const char c = spec[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != unit[i]) return {};
  }
  spec = trimmed(spec.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return {};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view from = trimmed(spec.substr(0, dash));
  const std::string_view to = trimmed(spec.substr(dash + 1));
  if (from.empty()) {  // the last n bytes
    const auto n = digits(to);
    if (!n) return {};
    if (*n == 0 || size == 0) return {Kind::UNSATISFIABLE, {}};
    const std::size_t take = std::min(*n, size);
    return {Kind::PART, {size - take, size - 1}};
  }
  const auto first = digits(from);
  if (!first) return {};
  std::size_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto parsed = digits(to);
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
  const RangeChoice choice =
      choose_range(header ? std::optional<std::string_view>(*header) : std::nullopt,
                   response.body.size());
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
      response.headers.emplace_back("Content-Range",
                                    "bytes " + std::to_string(choice.range.first) +
                                        "-" + std::to_string(choice.range.last) +
                                        "/" + size);
      return;
  }
}

}  // namespace tarven::api
