/*
 * Turns one reference cell into a flat list of designators, in two stages. The cell is first cut
 * at separators into non-empty pieces; then each piece is tried as the start of a spaced range,
 * next as a range in itself, and is otherwise kept unchanged. A failed range attempt is no error,
 * it only hands the piece to the next rule. The scan for a possible list is separate and cheaper,
 * and has to stay in step with the separators and dashes used here.
 */
#include "adapters/bom_designators.h"

#include <charconv>
#include <optional>

#include "util/text.h"

namespace tarven::adapters {
namespace {

constexpr std::string_view EN_DASH = "\u2013";

// The length of the UTF-8 sequence at text[pos] and its code point; an
// invalid byte is taken alone.
std::pair<std::size_t, char32_t> code_point_at(std::string_view text,
                                               std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A continuation byte in lead position or a sequence cut off by the end of the text counts as
  // one byte. The length is thus never zero, which keeps the loop in pieces_of moving forward.
  if (lead < 0x80 || lead < 0xC0 || pos + length > text.size())
    return {1, lead};
  // The mask keeps the payload bits of the lead byte. For E2 80 93 the length is 3, the mask 0x0F,
  // and the code grows from 0x2 to 0x80 to 0x2013.
  char32_t code = lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return {1, lead};
    code = (code << 6) | (next & 0x3F);
  }
  return {length, code};
}

bool is_separator(char32_t code) {
  return code == ',' || code == ';' || util::is_white_space(code);
}

std::vector<std::string> pieces_of(std::string_view cell) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < cell.size()) {
    const auto [length, code] = code_point_at(cell, pos);
    if (is_separator(code)) {
      // Nothing lies between two adjacent separators, so a run yields no empty piece: in "R1, R2"
      // the comma ends "R1" and the blank only moves start on.
      if (pos > start) pieces.emplace_back(cell.substr(start, pos - start));
      start = pos + length;
    }
    pos += length;
  }
  // The last piece has no separator after it to trigger the push.
  if (pos > start) pieces.emplace_back(cell.substr(start));
  return pieces;
}

bool is_dash(std::string_view piece) {
  return piece == "-" || piece == EN_DASH;
}

struct Numbered {
  std::string_view prefix;
  std::string_view digits;
  unsigned long number = 0;
};

// "R12" as prefix "R" and number 12; nothing without a prefix or a number.
std::optional<Numbered> numbered(std::string_view designator) {
  std::size_t split = designator.size();
  while (split > 0 && designator[split - 1] >= '0' &&
         designator[split - 1] <= '9')
    --split;
  const std::string_view digits = designator.substr(split);
  // Nine digits at most fit an unsigned long even where it has 32 bits, so the conversion below
  // cannot overflow.
  if (split == 0 || digits.empty() || digits.size() > 9) return std::nullopt;
  Numbered out{.prefix = designator.substr(0, split), .digits = digits};
  std::from_chars(digits.data(), digits.data() + digits.size(), out.number);
  return out;
}

// Every designator from first to last; nothing when the two do not form a
// range of one prefix.
std::optional<std::vector<std::string>> expand_range(std::string_view first,
                                                     std::string_view last) {
  const auto from = numbered(first);
  const auto to = numbered(last);
  // The order is checked before the subtraction, which would wrap for descending unsigned numbers.
  // A difference of 9999 is the largest accepted, since both ends count: R1-R10000 expands,
  // R1-R10001 does not.
  if (!from || !to || from->prefix != to->prefix || from->number > to->number ||
      to->number - from->number >= MAX_RANGE_DESIGNATORS)
    return std::nullopt;
  // Only a leading zero on the first end asks for padding: "R08-R10" has width 2 and starts with
  // R08, while "R8-R10" has width 0 and starts with R8.
  const std::size_t width =
      from->digits.size() > 1 && from->digits.front() == '0'
          ? from->digits.size()
          : 0;
  std::vector<std::string> out;
  out.reserve(to->number - from->number + 1);
  for (unsigned long n = from->number; n <= to->number; ++n) {
    std::string digits = std::to_string(n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    out.push_back(std::string(from->prefix) + digits);
  }
  return out;
}

// A piece "R1-R4" or "R1–R4" split at its one dash; nothing otherwise.
std::optional<std::pair<std::string_view, std::string_view>> range_ends(
    std::string_view piece) {
  for (const std::string_view dash : {std::string_view("-"), EN_DASH}) {
    const std::size_t at = piece.find(dash);
    if (at == std::string_view::npos) continue;
    // The dash is skipped by its own size, as the en dash takes several bytes in UTF-8.
    const std::string_view rest = piece.substr(at + dash.size());
    if (at == 0 || rest.empty() || rest.find('-') != std::string_view::npos ||
        rest.find(EN_DASH) != std::string_view::npos)
      return std::nullopt;
    return std::pair{piece.substr(0, at), rest};
  }
  return std::nullopt;
}

void append(std::vector<std::string>& out, std::vector<std::string>&& more) {
  for (auto& designator : more) out.push_back(std::move(designator));
}

}  // namespace

bool may_list_designators(std::string_view cell) {
  for (const char c : cell) {
    const auto byte = static_cast<unsigned char>(c);
    // Every non-ASCII byte counts, because it may belong to an en dash or a Unicode blank. A true
    // answer is therefore only a hint: "U1-A" passes here and still comes out of split_designators
    // as one designator.
    if (byte >= 0x80 || c == ',' || c == ';' || c == '-' || c == ' ' ||
        (c >= '\t' && c <= '\r'))
      return true;
  }
  return false;
}

std::vector<std::string> split_designators(std::string_view cell) {
  std::vector<std::string> pieces = pieces_of(cell);
  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // "R1 - R4": the dash stands alone between the two ends.
    if (i + 2 < pieces.size() && is_dash(pieces[i + 1])) {
      if (auto range = expand_range(pieces[i], pieces[i + 2])) {
        append(out, std::move(*range));
        i += 2;
        continue;
      }
    }
    // The ends are views into pieces[i], so that string is moved away only after both range
    // attempts have failed.
    if (auto ends = range_ends(pieces[i])) {
      if (auto range = expand_range(ends->first, ends->second)) {
        append(out, std::move(*range));
        continue;
      }
    }
    out.push_back(std::move(pieces[i]));
  }
  return out;
}

}  // namespace tarven::adapters
