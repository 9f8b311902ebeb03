/*
 * Scores the top rows of a worksheet as header candidates, then finds columns in the winning row
 * for what the reader's aliases left open. LayoutBuilder starts from the alias map of that row and
 * settles the failure mode before the ratings, writing each choice back to the map so that a later
 * field can't claim the same column. Header words alone decide the failure mode, whereas a rating
 * also needs fitting cells below it. A field that stays open ends up in missing or unrated.
 */
#include "app/fmea_layout.h"

#include <algorithm>
#include <string_view>

#include "adapters/fmea.h"
#include "adapters/xlsx_reader.h"
#include "util/text.h"

namespace tarven::app {
namespace {
using adapters::FmeaColumnMap;
using adapters::FmeaField;
using Texts = std::vector<std::string>;

// Trimmed, lower-cased, runs of white space as one blank: the form in which
// the reader compares a mapped header.
std::string normalized(std::string_view cell) {
  std::string out;
  for (const std::string& piece :
       util::split_on_class(util::trim(cell), "[[:White_Space:]]")) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text,
                  std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) {
    return contains(text, part);
  });
}

struct Hint {
  // Letter and words are searched for in lower-cased headers, so an entry with a capital would
  // never match.
  FmeaField field;
  std::string_view letter;  // "(s)"
  std::initializer_list<std::string_view> words;
};

// Words that name a rating in the headers users write, in several
// languages and with the usual slips; the rating letter in brackets is the
// AIAG & VDA habit.
const Hint RATING_HINTS[] = {
    {FmeaField::SEVERITY,
     "(s)",
     {"sever", "sévérité", "gravit", "schwere", "bedeutung", "嚴重", "严重",
      "重大", "重要度", "影響度"}},
    {FmeaField::OCCURRENCE,
     "(o)",
     {"occur", "ocur", "ocuur", "occurance", "probab", "likelihood", "frequen",
      "auftret", "發生", "发生", "頻度", "频度", "発生"}},
    {FmeaField::DETECTION,
     "(d)",
     {"detect", "detec", "entdeck", "détect", "偵測", "侦测", "檢測", "检测",
      "探測", "探测", "検出"}},
};

// Why a header names the rating; nothing when it does not.
std::optional<std::string> rating_hint(const Hint& hint,
                                       const std::string& header) {
  // The letter is tested before the exclusions, so "detection method (d)" still counts as a rating
  // header while "detection method" doesn't.
  if (contains(header, hint.letter))
    return "the header carries the rating letter " + util::to_upper(hint.letter);
  // A control or method column talks about detection without rating it.
  if (contains_any(header,
                   {"control", "method", "signal", "action", "管理", "控制"}))
    return std::nullopt;
  for (const std::string_view word : hint.words)
    if (contains(header, word))
      return "the header reads like '" + adapters::to_string(hint.field) + "'";
  return std::nullopt;
}

std::optional<std::string> failure_mode_hint(const std::string& header) {
  // These words must be ruled out first, because "failure effect" and "cause of failure" would
  // otherwise pass as the failure mode through "failure".
  if (contains_any(header, {"effect", "cause", "detect", "control", "action",
                            "後果", "原因", "影響"}))
    return std::nullopt;
  if (contains_any(header, {"失效模式", "故障模式", "故障型態", "fehlerart",
                            "mode de défaillance"}))
    return "the header names the failure mode";
  if (contains_any(header, {"mode", "failure", "failiure", "failur", "fault"}))
    return "the header names the failure";
  return std::nullopt;
}

// How many non-empty cells of the column below the header there are, and
// how many of them read as a rating from 1 to 10.
std::pair<std::size_t, std::size_t> rating_cells(const std::vector<Texts>& rows,
                                                 std::size_t header,
                                                 std::size_t column) {
  std::size_t filled = 0;
  std::size_t ratings = 0;
  for (std::size_t r = header + 1; r < rows.size(); ++r) {
    // Rows may be shorter than the header; a cell that isn't there counts as empty, not as a bad
    // rating.
    if (column >= rows[r].size()) continue;
    const std::string cell = util::trim(rows[r][column]);
    if (cell.empty()) continue;
    ++filled;
    const auto value = adapters::xlsx::parse_decimal(cell);
    if (value && *value >= 1 && *value <= 10) ++ratings;
  }
  return {filled, ratings};
}

bool holds_ratings(std::pair<std::size_t, std::size_t> cells) {
  // At least four fifths of the filled cells must be ratings: 8 of 10 pass (40 >= 40), 7 of 10
  // don't (35 < 40). A column without filled cells fails too, which choose_rating tells apart by
  // the first count.
  return cells.first > 0 && cells.second * 5 >= cells.first * 4;
}

std::string rating_evidence(std::pair<std::size_t, std::size_t> cells) {
  return std::to_string(cells.second) + " of " + std::to_string(cells.first) +
         " cells below are ratings from 1 to 10";
}

// Fields the header finds, by the reader's aliases or by a hint.
std::size_t header_score(const Texts& row) {
  const FmeaColumnMap map = adapters::_build_fmea_column_map(row);
  std::size_t score = 0;
  for (const auto& column : map.columns) score += column ? 1 : 0;
  bool has_mode = map[FmeaField::FAILURE_MODE].has_value();
  for (const auto& cell : row) {
    const std::string header = normalized(util::to_lower(cell));
    if (header.empty()) continue;
    // Only the first header that hints at a failure mode scores, and none does when an alias has
    // already found one.
    if (!has_mode && failure_mode_hint(header)) {
      has_mode = true;
      ++score;
    }
    for (const Hint& hint : RATING_HINTS)
      if (!map[hint.field] && rating_hint(hint, header)) ++score;
  }
  // A row without a failure mode is worth nothing, however many ratings it names. Where no alias
  // matches, "fault", "gravity (s)" and "probability" give 1 + 1 + 1 = 3, just enough for
  // find_fmea_layout.
  return has_mode ? score : 0;
}

class LayoutBuilder {
 public:
  LayoutBuilder(const std::vector<Texts>& rows, std::size_t header)
      : rows_(rows),
        header_(header),
        map_(adapters::_build_fmea_column_map(rows[header])) {
    layout_.header_index = header;
    // Blank headers are kept as empty strings, so that an index into lowered_ is also the column
    // number in the rows.
    for (const auto& cell : rows[header])
      lowered_.push_back(normalized(util::to_lower(cell)));
  }

  FmeaLayout build() {
    choose_failure_mode();
    for (const Hint& hint : RATING_HINTS) choose_rating(hint);
    // Moves the result out, so build can be called only once per builder.
    return std::move(layout_);
  }

 private:
  bool used_elsewhere(std::size_t column, FmeaField field) const {
    // A field without a column holds an empty optional, which never equals a column number.
    for (std::size_t f = 0; f < map_.columns.size(); ++f)
      if (static_cast<FmeaField>(f) != field && map_.columns[f] == column)
        return true;
    return false;
  }

  void choose(FmeaField field, std::size_t column, std::string reason) {
    map_[field] = column;
    layout_.columns.push_back({.field = adapters::to_string(field),
                               .header = normalized(rows_[header_][column]),
                               .reason = std::move(reason)});
  }

  void choose_failure_mode() {
    if (map_[FmeaField::FAILURE_MODE]) return;
    // The leftmost header that fits wins, as no cells are examined for this field.
    for (std::size_t c = 0; c < lowered_.size(); ++c) {
      if (lowered_[c].empty() || used_elsewhere(c, FmeaField::FAILURE_MODE))
        continue;
      if (auto why = failure_mode_hint(lowered_[c])) {
        choose(FmeaField::FAILURE_MODE, c, *why + " and no alias finds one");
        return;
      }
    }
    layout_.missing.push_back("failure_mode");
  }

  void choose_rating(const Hint& hint) {
    // This refers to the map entry that choose overwrites, so the code after the loop may read it
    // only because a successful choice returns at once.
    const auto& current = map_[hint.field];
    std::string prefix =
        "no alias finds a column for " + adapters::to_string(hint.field);
    if (current) {
      const auto cells = rating_cells(rows_, header_, *current);
      // An alias column with no filled cells is kept, since an empty column doesn't contradict its
      // header.
      if (holds_ratings(cells) || cells.first == 0) return;
      prefix = "the column the aliases find, '" +
               normalized(rows_[header_][*current]) + "', holds no ratings";
    }
    for (std::size_t c = 0; c < lowered_.size(); ++c) {
      // The field's own alias column isn't skipped here, but it has already failed holds_ratings
      // and fails again below.
      if (lowered_[c].empty() || used_elsewhere(c, hint.field)) continue;
      const auto why = rating_hint(hint, lowered_[c]);
      if (!why) continue;
      const auto cells = rating_cells(rows_, header_, c);
      if (!holds_ratings(cells)) continue;
      choose(hint.field, c,
             prefix + "; " + *why + " and " + rating_evidence(cells));
      return;
    }
    // With no alias column the user has to map one; otherwise the alias column is named as holding
    // no ratings.
    if (!current)
      layout_.missing.push_back(adapters::to_string(hint.field));
    else
      layout_.unrated.emplace_back(adapters::to_string(hint.field),
                                   normalized(rows_[header_][*current]));
  }

  const std::vector<Texts>& rows_;
  std::size_t header_;
  FmeaColumnMap map_;
  Texts lowered_;
  FmeaLayout layout_;
};

}  // namespace

std::optional<FmeaLayout> find_fmea_layout(const std::vector<Texts>& rows) {
  std::optional<std::size_t> best;
  std::size_t best_score = 0;
  const std::size_t limit = std::min(rows.size(), LAYOUT_SEARCH_ROWS);
  for (std::size_t i = 0; i < limit; ++i) {
    const std::size_t score = header_score(rows[i]);
    // The strict comparison keeps the topmost of equally scored rows.
    if (score >= 3 && score > best_score) {
      best = i;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  // Gets all the rows, not just those searched, so the ratings are counted over all data passed
  // in.
  return LayoutBuilder(rows, *best).build();
}

}  // namespace tarven::app
