#pragma once

// How a user's FMEA worksheet is laid out, worked out once for a new
// project's configuration: which row is the header and which of its columns
// hold the failure mode and the S/O/D ratings where the reader's aliases do
// not find them (a bilingual "嚴重度(S)", a misspelt "Ocuurance", a
// "Probability" column). A rating column is only chosen when the cells
// below it hold ratings, so a text column about detection methods is never
// taken for the detection rating.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarven::app {

// One inputs.fmea_columns entry and why it was chosen.
struct FmeaColumnChoice {
  std::string field;   // "severity", "occurrence", "detection", "failure_mode"
  std::string header;  // the header text, white space runs as one blank
  std::string reason;
  bool operator==(const FmeaColumnChoice&) const = default;
};

struct FmeaLayout {
  std::size_t header_index = 0;  // 0-based index into the rows given
  std::vector<FmeaColumnChoice> columns;
  // Fields still without a column: what the user has to map.
  std::vector<std::string> missing;
  // Rating fields whose column (the one the aliases find) holds no ratings
  // and no other column does, with that column's header.
  std::vector<std::pair<std::string, std::string>> unrated;
};

// How many top rows may hold the header.
inline constexpr std::size_t LAYOUT_SEARCH_ROWS = 30;

// The layout of a sheet given as its first rows of cell texts (header
// candidates and the data below them); nothing when no row among the first
// LAYOUT_SEARCH_ROWS looks like an FMEA header (a failure-mode column and
// at least two more known columns).
std::optional<FmeaLayout> find_fmea_layout(
    const std::vector<std::vector<std::string>>& rows);

}  // namespace tarven::app
