#include "adapters/fmea.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <future>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>

#include <unicode/utf8.h>

#include "adapters/worker_pool.h"
#include "util/text.h"

namespace tarven::adapters {
namespace {

using models::FMEAItem;
using Texts = std::vector<std::string>;

struct FieldAliases {
  FmeaField field;
  const char* name;
  std::vector<std::string> aliases;
};

// Header texts are trimmed and lower-cased before they are compared, so the
// English aliases are lower case. The order of fields and of aliases matters
// in the substring pass.
const std::vector<FieldAliases>& header_aliases() {
  static const std::vector<FieldAliases> table = {
      {FmeaField::FMEA_ID,
       "fmea_id",
       {"id", "fmea id", "fmea_id", "no", "number", "row id"}},
      {FmeaField::ITEM,
       "item",
       {"item", "focus element", "element", "component", "part", "対象",
        "フォーカス要素"}},
      {FmeaField::FUNCTION,
       "function",
       {"function", "function of focus element", "機能"}},
      {FmeaField::FAILURE_MODE,
       "failure_mode",
       {"failure mode", "potential failure mode", "故障モード"}},
      {FmeaField::FAILURE_EFFECT,
       "failure_effect",
       {"failure effect", "potential effect", "effect of failure", "effect",
        "影響"}},
      {FmeaField::FAILURE_CAUSE,
       "failure_cause",
       {"failure cause", "potential cause", "cause", "原因"}},
      {FmeaField::SEVERITY, "severity", {"severity", "sev", "s", "重大度"}},
      {FmeaField::OCCURRENCE,
       "occurrence",
       {"occurrence", "occ", "o", "発生度"}},
      {FmeaField::DETECTION, "detection", {"detection", "det", "d", "検出度"}},
      {FmeaField::AP,
       "ap",
       {"ap", "action priority", "rpn", "アクション優先度"}},
      {FmeaField::PREVENTION_CONTROL,
       "prevention_control",
       {"prevention control", "current prevention control", "prevention",
        "予防管理策"}},
      {FmeaField::DETECTION_CONTROL,
       "detection_control",
       {"detection control", "current detection control", "det control",
        "検出管理策"}},
      {FmeaField::LINKED_COMPONENTS,
       "linked_components",
       {"linked components", "related components", "component ref", "reference",
        "部品"}},
      {FmeaField::REQUIREMENT_IDS,
       "requirement_ids",
       {"requirement", "requirement id", "req id", "要求"}},
  };
  return table;
}

// Single-letter rating headers, matched before the alias table.
std::optional<FmeaField> sod_exact_match(std::string_view text) {
  if (text == "s") return FmeaField::SEVERITY;
  if (text == "o") return FmeaField::OCCURRENCE;
  if (text == "d") return FmeaField::DETECTION;
  return std::nullopt;
}

// Header texts as a mapping compares them: trimmed, lower-cased, each run of
// white space (a line break in a wrapped header cell) one blank.
std::string header_key(std::string_view text) {
  std::string key;
  for (const auto& word : util::split_on_class(text, "[[:White_Space:]]")) {
    if (!key.empty()) key += ' ';
    key += word;
  }
  return util::to_lower(key);
}

// The leftmost cell that holds the header text; nothing when none does.
std::optional<std::size_t> mapped_column(const Texts& header,
                                         const std::string& text) {
  const std::string wanted = header_key(text);
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (!header[i].empty() && header_key(header[i]) == wanted) return i;
  }
  return std::nullopt;
}

// A row that holds every mapped header text is the header too, so a mapping
// finds a header that names no failure mode in words the aliases know.
bool holds_mapped_headers(const Texts& row, const FmeaReadOptions& options) {
  if (options.columns.empty()) return false;
  for (const auto& [field, text] : options.columns) {
    if (!mapped_column(row, text)) return false;
  }
  return true;
}

bool row_is_header(const Texts& row) {
  std::string joined;
  bool s = false, o = false, d = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += row[i];
    const std::string lower = util::to_lower(util::trim(row[i]));
    s = s || lower == "s";
    o = o || lower == "o";
    d = d || lower == "d";
  }
  const std::string lower = util::to_lower(joined);
  return lower.find("failure mode") != std::string::npos ||
         lower.find("故障モード") != std::string::npos || (s && o && d);
}

// Takes a field's text out of the row: moved when no other field reads the
// same column (the substring pass lets one column serve several), copied
// otherwise. "" when the field has no column or the row is shorter.
std::string take_text(Texts& row, const FmeaColumnMap& map, FmeaField field) {
  const auto& column = map[field];
  if (!column || *column >= row.size()) return "";
  const auto users = std::count(map.columns.begin(), map.columns.end(), column);
  return users == 1 ? std::move(row[*column]) : row[*column];
}

// Whole-number rating with default 1; unread tells that the default was
// taken. Infinite values fail the row; values beyond the range of a 64-bit
// integer do too, instead of wrapping.
long long rating(const std::string& text, const char* name, bool& unread) {
  const auto value = text.empty() ? std::nullopt : xlsx::parse_decimal(text);
  unread = !value || std::isnan(*value);
  if (unread) return 1;
  if (std::isinf(*value)) {
    throw FmeaParseError(std::string(name) + " " + util::quote_repr(text) +
                         " is not a finite number");
  }
  const double whole = std::trunc(*value);
  if (whole < -9.223372036854775808e18 || whole >= 9.223372036854775808e18) {
    throw FmeaParseError(std::string(name) + " " + util::quote_repr(text) +
                         " is out of range");
  }
  return static_cast<long long>(whole);
}

bool is_ascii_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Splits at every run of commas, semicolons and Unicode white space.
std::vector<std::string> split_components(std::string_view text) {
  std::vector<std::string> pieces;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t piece_start = 0;
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    bool separator;
    if (s[i] < 0x80) {
      c = s[i++];
      separator =
          c == ',' || c == ';' || is_ascii_space(static_cast<unsigned char>(c));
    } else {
      U8_NEXT(s, i, n, c);
      separator = c >= 0 && util::is_white_space(static_cast<char32_t>(c));
    }
    if (separator) {
      if (start > piece_start) {
        pieces.emplace_back(
            text.substr(static_cast<std::size_t>(piece_start),
                        static_cast<std::size_t>(start - piece_start)));
      }
      piece_start = i;
    }
  }
  if (n > piece_start)
    pieces.emplace_back(text.substr(static_cast<std::size_t>(piece_start)));
  return pieces;
}

std::string generated_id(std::int64_t row_idx) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "FMEA-%03lld", static_cast<long long>(row_idx));
  return buf;
}

constexpr FmeaField RATINGS[] = {FmeaField::SEVERITY, FmeaField::OCCURRENCE,
                                 FmeaField::DETECTION};
constexpr const char* RATING_NAMES[] = {"severity", "occurrence", "detection"};
// The checks that read each rating, for the report's list of what they could
// not see.
constexpr const char* RATING_CHECKS[] = {
    "SEVERITY_NO_CONTROL, SAFETY_NO_TEST, SOD_INCONSISTENCY",
    "SOD_INCONSISTENCY", "SOD_INCONSISTENCY"};

// Rows whose rating cell held no number, per rating in the order of
// RATINGS: how many, and the first few for the report.
struct UnratedRows {
  static constexpr std::size_t SHOWN = 5;
  std::array<std::int64_t, 3> count{};
  std::array<std::vector<std::int64_t>, 3> first;

  void add(std::size_t rating, std::int64_t row) {
    ++count[rating];
    if (first[rating].size() < SHOWN) first[rating].push_back(row);
  }
  // Adds the rows of a later stretch of the sheet.
  void add_all(const UnratedRows& later) {
    for (std::size_t r = 0; r < count.size(); ++r) {
      count[r] += later.count[r];
      for (const std::int64_t row : later.first[r]) {
        if (first[r].size() < SHOWN) first[r].push_back(row);
      }
    }
  }
};

// _row_to_fmea_item on a row that may be emptied; rows whose rating column
// holds no number go to unrated when it is given.
std::optional<FMEAItem> take_item(Texts& row, const FmeaColumnMap& column_map,
                                  std::int64_t row_idx,
                                  UnratedRows* unrated = nullptr) {
  const auto text = [&](FmeaField field) {
    return take_text(row, column_map, field);
  };
  FMEAItem item;
  item.failure_mode = text(FmeaField::FAILURE_MODE);
  if (item.failure_mode.empty()) return std::nullopt;
  item.id = text(FmeaField::FMEA_ID);
  if (item.id.empty()) item.id = generated_id(row_idx);
  item.item = text(FmeaField::ITEM);
  item.function = text(FmeaField::FUNCTION);
  item.failure_effect = text(FmeaField::FAILURE_EFFECT);
  item.failure_cause = text(FmeaField::FAILURE_CAUSE);
  item.prevention_control = text(FmeaField::PREVENTION_CONTROL);
  item.detection_control = text(FmeaField::DETECTION_CONTROL);
  long long* const values[] = {&item.severity, &item.occurrence,
                               &item.detection};
  for (std::size_t r = 0; r < std::size(RATINGS); ++r) {
    bool unread = false;
    *values[r] = rating(text(RATINGS[r]), RATING_NAMES[r], unread);
    if (unread && unrated && column_map[RATINGS[r]]) unrated->add(r, row_idx);
  }
  item.ap = text(FmeaField::AP);
  if (item.ap.empty()) item.ap = "L";
  item.linked_components = split_components(text(FmeaField::LINKED_COMPONENTS));
  item.safety_relevant = item.severity >= 9;
  // Mapped only when the reading asked for it (FmeaReadOptions).
  item.requirement_ids = split_components(text(FmeaField::REQUIREMENT_IDS));
  return item;
}

// Takes the rows of one sheet as they are read and turns them into items.
// Failures are held until the whole sheet has been read, so that the reader's
// own errors and the final row count come first, as in a read of the whole
// sheet followed by its conversion.
class SheetParser {
 public:
  static constexpr std::int64_t MAX_HEADER_SEARCH = 10;

  // merged: the sheet's merged ranges when the rows come with them filled,
  // so that rows sharing a failure-mode cell can be told apart from repeats.
  explicit SheetParser(const FmeaReadOptions& options,
                       const std::vector<xlsx::CellRange>& merged = {})
      : options_(options) {
    for (const auto& range : merged)
      range_names_.push_back(xlsx::to_string(range));
  }

  void on_row(xlsx::Row& row) {
    if (stopped_) return;
    if (!header_row_) {
      _look_for_header(row);
      return;
    }
    _convert(row);
  }

  FmeaRead finish(const xlsx::SheetBounds& bounds) {
    if (bounds.last_row < 2) {
      throw FmeaParseError(
          "FMEA Excel must have at least a header row and one data row");
    }
    if (!header_row_ && options_.header_row) {
      throw FmeaParseError(
          "Row " + std::to_string(*options_.header_row) +
          ", named by inputs.fmea_header_row as the header, is empty");
    }
    if (!header_row_ && fallback_row_) {
      // It lacks a column, so one of the errors below reports it.
      const FmeaColumnMap map = _build_fmea_column_map(fallback_, options_);
      _accept_header(*fallback_row_, std::move(fallback_), map);
    }
    if (!header_row_ && !options_.config_hints) {
      throw FmeaParseError(
          "Could not find FMEA header row. Expected columns like 'Failure "
          "Mode', "
          "'Severity', etc.");
    }
    if (!header_row_) {
      const std::int64_t searched = std::min(bounds.last_row, MAX_HEADER_SEARCH);
      throw FmeaParseError(
          "Could not find FMEA header row in rows 1-" +
          std::to_string(searched) +
          ". Expected columns like 'Failure Mode', 'Severity', etc.; set "
          "inputs.fmea_header_row in .tarven.yml to the header's row number");
    }
    header_.resize(
        std::max(header_.size(), static_cast<std::size_t>(bounds.last_column)));
    for (const auto& [field, text] : options_.columns) {
      if (!map_[field]) {
        throw FmeaParseError(
            "Column " + util::quote_repr(text) +
            " named by inputs.fmea_columns." + to_string(field) +
            " not found in header row " + std::to_string(*header_row_) +
            ". Available headers: " + util::list_notation(header_));
      }
    }
    _require(FmeaField::FAILURE_MODE, "Failure Mode");
    // Without a severity column every row would read as severity 1 and pass
    // the safety checks unseen.
    _require(FmeaField::SEVERITY, "Severity");
    _dispatch(true);
    while (!pending_.empty()) _settle_oldest();
    if (row_error_) throw FmeaParseError(*row_error_);
    return {.items = _joined_items(), .not_checked = _not_checked()};
  }

 private:
  // Rows below the header are converted in batches, on helper threads when
  // the machine has processors to spare; results are taken in row order, so
  // the first failing row is the one reported.
  static constexpr std::size_t BATCH_ROWS = 1024;

  struct Batch {
    std::vector<FMEAItem> items;
    UnratedRows unrated;
    std::optional<std::string> error;
  };

  // The merged range the row's failure mode came from; "" for its own cell.
  static std::string _mode_range(const xlsx::Row& row, const FmeaColumnMap& map,
                                 const std::vector<std::string>& range_names) {
    if (range_names.empty()) return "";
    const auto column =
        static_cast<std::int64_t>(*map[FmeaField::FAILURE_MODE]) + 1;
    for (const xlsx::Cell& cell : row.cells) {
      if (cell.column == column && cell.merged > 0)
        return range_names[cell.merged - 1];
    }
    return "";
  }

  static Batch _convert_batch(std::vector<xlsx::Row>& rows,
                              const FmeaColumnMap& map, std::size_t width,
                              const std::vector<std::string>& range_names) {
    Batch out;
    out.items.reserve(rows.size());
    Texts buffer;
    for (auto& row : rows) {
      std::string mode_range = _mode_range(row, map, range_names);
      _take_texts(row, width, buffer);
      try {
        // A row of empty cells gives nothing, as does a row without a
        // failure mode, so only the mapped columns need to be looked at.
        if (auto item = take_item(buffer, map, row.number, &out.unrated)) {
          item->failure_mode_range = std::move(mode_range);
          out.items.push_back(std::move(*item));
        }
      } catch (const std::exception& e) {
        out.error =
            "Error parsing row " + std::to_string(row.number) + ": " + e.what();
        break;
      }
    }
    return out;
  }

  // The last batch of a sheet with nothing pending (every small sheet) is
  // converted on this thread, which would only wait for a helper.
  void _dispatch(bool last = false) {
    if (batch_.empty()) return;
    // The parser outlives every job: finish waits for them all.
    auto job = [rows = std::move(batch_), map = map_, width = width_,
                names = &range_names_]() mutable {
      return _convert_batch(rows, map, width, *names);
    };
    batch_.clear();
    if (helpers_ == 0 || (last && pending_.empty())) {
      _take(job());
      return;
    }
    pending_.push_back(pool_.submit(std::move(job)));
    while (pending_.size() > helpers_) _settle_oldest();
  }

  void _settle_oldest() {
    Batch batch = pending_.front().get();
    pending_.pop_front();
    _take(std::move(batch));
  }

  void _take(Batch batch) {
    if (row_error_) return;
    if (batch.error) {
      row_error_ = std::move(batch.error);
      stopped_ = true;
      batches_.clear();
      return;
    }
    unrated_.add_all(batch.unrated);
    batches_.push_back(std::move(batch.items));
  }

  // The batches' items in row order. Joined once, into room for all of
  // them: appending batch by batch would move every item again each time
  // the list grows.
  std::vector<FMEAItem> _joined_items() {
    if (batches_.size() == 1) return std::move(batches_.front());
    std::size_t total = 0;
    for (const auto& items : batches_) total += items.size();
    std::vector<FMEAItem> out;
    out.reserve(total);
    for (auto& items : batches_) {
      std::move(items.begin(), items.end(), std::back_inserter(out));
      items = {};
    }
    return out;
  }

  // The trimmed texts of the first width columns, moved out of the row.
  static void _take_texts(xlsx::Row& row, std::size_t width, Texts& out) {
    out.resize(width);
    for (auto& text : out) text.clear();
    for (xlsx::Cell& cell : row.cells) {
      const auto index = static_cast<std::size_t>(cell.column - 1);
      if (index >= width) break;
      const std::string_view kept = util::trim_view(cell.text);
      if (kept.size() == cell.text.size()) {
        out[index] = std::move(cell.text);
      } else {
        out[index].assign(kept);
      }
    }
  }

  // Fails naming the header's texts, as the user sees them, and the key
  // that maps the missing column.
  void _require(FmeaField field, const char* label) const {
    if (map_[field]) return;
    std::string message =
        std::string("Required column '") + label +
        "' not found. Available headers: " + util::list_notation(header_);
    if (options_.config_hints) {
      message += " (header row " + std::to_string(*header_row_) +
                 "; map the column with inputs.fmea_columns." +
                 to_string(field) + " in .tarven.yml)";
    }
    throw FmeaParseError(message);
  }

  // Ratings the checks could not see: a column that is missing (never the
  // severity's, which fails the reading) or cells without a number.
  std::vector<std::string> _not_checked() const {
    std::vector<std::string> notes;
    for (std::size_t r = 0; r < std::size(RATINGS); ++r) {
      const std::string name = RATING_NAMES[r];
      const std::string prefix = std::string(RATING_CHECKS[r]) + ": ";
      if (!map_[RATINGS[r]]) {
        std::string note = prefix + "no " + name +
                           " column in the FMEA workbook, " + name +
                           " read as 1";
        if (options_.config_hints)
          note += " (map it with inputs.fmea_columns." + name + ")";
        notes.push_back(note);
        continue;
      }
      const std::int64_t count = unrated_.count[r];
      if (count == 0) continue;
      std::string rows;
      for (const std::int64_t row : unrated_.first[r]) {
        rows += (rows.empty() ? "" : ", ") + std::to_string(row);
      }
      if (count > static_cast<std::int64_t>(unrated_.first[r].size()))
        rows += ", ...";
      notes.push_back(prefix + name + " empty or not a number in " +
                      std::to_string(count) +
                      (count == 1 ? " FMEA row (row " : " FMEA rows (rows ") +
                      rows + "), read as 1");
    }
    return notes;
  }

  // A header needs a failure mode, a severity and every mapped column.
  bool _complete(const FmeaColumnMap& map) const {
    if (!map[FmeaField::FAILURE_MODE] || !map[FmeaField::SEVERITY])
      return false;
    for (const auto& [field, text] : options_.columns) {
      if (!map[field]) return false;
    }
    return true;
  }

  void _accept_header(std::int64_t number, Texts texts, FmeaColumnMap map) {
    header_row_ = number;
    header_ = std::move(texts);
    map_ = map;
    for (const auto& column : map_.columns) {
      if (column) width_ = std::max(width_, *column + 1);
    }
  }

  // The first row that looks like a header and has the columns a reading
  // needs is the header. A row that looks like one but lacks them (a title
  // such as "Design FMEA - Failure Mode and Effects Analysis") is kept in
  // case no later row does better, so that the error names its cells.
  void _look_for_header(xlsx::Row& row) {
    const auto& wanted = options_.header_row;
    // Rows missing from the file are empty and can never be the header.
    if (row.number > (wanted ? *wanted : MAX_HEADER_SEARCH)) {
      stopped_ = true;
      return;
    }
    if (wanted && row.number < *wanted) return;
    Texts texts;
    _take_texts(row, static_cast<std::size_t>(row.cells.back().column), texts);
    if (!wanted && !row_is_header(texts) &&
        !holds_mapped_headers(texts, options_))
      return;
    FmeaColumnMap map = _build_fmea_column_map(texts, options_);
    if (_complete(map)) {
      _accept_header(row.number, std::move(texts), map);
    } else if (wanted) {
      _accept_header(row.number, std::move(texts), map);
      stopped_ = true;
    } else if (!fallback_row_) {
      fallback_row_ = row.number;
      fallback_ = std::move(texts);
    }
  }

  void _convert(xlsx::Row& row) {
    batch_.push_back(std::move(row));
    if (batch_.size() >= BATCH_ROWS) _dispatch();
  }

  FmeaReadOptions options_;
  std::vector<std::string> range_names_;
  bool stopped_ = false;
  std::optional<std::int64_t> header_row_;
  Texts header_;
  std::optional<std::int64_t> fallback_row_;
  Texts fallback_;
  FmeaColumnMap map_;
  std::size_t width_ = 0;
  unsigned helpers_ = helper_threads();
  std::vector<xlsx::Row> batch_;
  std::deque<std::future<Batch>> pending_;
  std::vector<std::vector<FMEAItem>> batches_;
  UnratedRows unrated_;
  std::optional<std::string> row_error_;
  // Last, so that it finishes the jobs before what they use goes away.
  WorkerPool pool_{helpers_};
};

// The worksheet of that name, compared in any letter case as spreadsheet
// applications do. Throws FmeaParseError listing the sheets when there is
// none, or when the name is a chart sheet's.
std::size_t named_sheet(const xlsx::Workbook& workbook,
                        const std::string& name) {
  const auto& sheets = workbook.sheets();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (util::to_lower(sheets[i].name) != util::to_lower(name)) {
      names.push_back(sheets[i].name);
      continue;
    }
    if (!sheets[i].is_worksheet || sheets[i].part.empty()) {
      throw FmeaParseError("Sheet " + util::quote_repr(name) +
                           " named by inputs.fmea_sheet is not a worksheet");
    }
    return i;
  }
  throw FmeaParseError("Worksheet " + util::quote_repr(name) +
                       " named by inputs.fmea_sheet not found. Sheets: " +
                       util::list_notation(names));
}

// Merged ranges are listed after the rows, so a sheet that has any is read
// a second time with them filled: an item, function or failure mode merged
// over the rows of its causes then reaches every one of those rows. Sheets
// without merged ranges, large generated ones among them, are read once.
FmeaRead _read_sheet(xlsx::Workbook& workbook, std::size_t sheet,
                     const FmeaReadOptions& options) {
  xlsx::SheetBounds bounds;
  {
    SheetParser parser(options);
    bounds =
        workbook.read_rows(sheet, [&](xlsx::Row& row) { parser.on_row(row); });
    if (bounds.merged.empty()) return parser.finish(bounds);
  }
  SheetParser parser(options, bounds.merged);
  const std::vector<xlsx::CellRange> merged = std::move(bounds.merged);
  bounds = workbook.read_rows(
      sheet, [&](xlsx::Row& row) { parser.on_row(row); }, merged);
  return parser.finish(bounds);
}

}  // namespace

std::string to_string(FmeaField field) {
  return header_aliases()[static_cast<std::size_t>(field)].name;
}

std::optional<FmeaField> fmea_field_named(std::string_view name) {
  for (const auto& entry : header_aliases()) {
    if (entry.name == name) return entry.field;
  }
  return std::nullopt;
}

std::optional<std::size_t> _find_header_row(const std::vector<Texts>& rows,
                                            std::size_t max_search) {
  const std::size_t limit = std::min(rows.size(), max_search);
  for (std::size_t i = 0; i < limit; ++i) {
    if (row_is_header(rows[i])) return i;
  }
  return std::nullopt;
}

FmeaColumnMap _build_fmea_column_map(const Texts& header,
                                     const FmeaReadOptions& options) {
  FmeaColumnMap map;
  // Without the option the requirement column is not in the table at all,
  // so the gate check maps every header exactly as it always did.
  const auto skipped = [&](FmeaField field) {
    return field == FmeaField::REQUIREMENT_IDS && !options.requirement_ids;
  };
  std::vector<std::string> cells;
  cells.reserve(header.size());
  for (const auto& cell : header)
    cells.push_back(util::to_lower(util::trim(cell)));
  // Mapped fields and the cells they took are out of the alias passes: the
  // user has said what those columns are.
  std::array<bool, FMEA_FIELD_COUNT> mapped{};
  for (const auto& [field, text] : options.columns) {
    mapped[static_cast<std::size_t>(field)] = true;
    map[field] = mapped_column(header, text);
    if (map[field]) cells[*map[field]].clear();
  }
  const auto taken = [&](FmeaField field) {
    return map[field] || mapped[static_cast<std::size_t>(field)] ||
           skipped(field);
  };

  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string& text = cells[i];
    if (text.empty()) continue;
    if (const auto field = sod_exact_match(text)) {
      if (!taken(*field)) map[*field] = i;
      continue;
    }
    for (const auto& entry : header_aliases()) {
      if (taken(entry.field)) continue;
      if (std::find(entry.aliases.begin(), entry.aliases.end(), text) !=
          entry.aliases.end()) {
        map[entry.field] = i;
        break;
      }
    }
  }

  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string& text = cells[i];
    if (text.empty()) continue;
    for (const auto& entry : header_aliases()) {
      if (taken(entry.field)) continue;
      for (const auto& alias : entry.aliases) {
        if (util::char_length(alias) >= 3 &&
            text.find(alias) != std::string::npos) {
          map[entry.field] = i;
          break;
        }
      }
    }
  }
  return map;
}

std::optional<FMEAItem> _row_to_fmea_item(const Texts& row,
                                          const FmeaColumnMap& column_map,
                                          std::int64_t row_idx) {
  Texts copy = row;
  return take_item(copy, column_map, row_idx);
}

std::vector<FMEAItem> _parse_worksheet(const xlsx::Sheet& sheet,
                                       const FmeaReadOptions& options) {
  SheetParser parser(options, sheet.bounds.merged);
  for (auto row : sheet.rows) parser.on_row(row);
  return parser.finish(sheet.bounds).items;
}

std::vector<FMEAItem> parse_fmea(const std::filesystem::path& filepath,
                                 const FmeaReadOptions& options) {
  return read_fmea(filepath, options).items;
}

FmeaRead read_fmea(const std::filesystem::path& filepath,
                   const FmeaReadOptions& options) {
  std::error_code ec;
  if (!std::filesystem::exists(filepath, ec) && !ec) {
    throw FileNotFoundError("File not found: " + filepath.string());
  }
  std::unique_ptr<xlsx::Workbook> workbook;
  try {
    workbook = std::make_unique<xlsx::Workbook>(filepath);
  } catch (const std::exception& e) {
    throw FmeaParseError(std::string("Failed to open FMEA Excel: ") + e.what());
  }
  std::optional<std::size_t> active;
  try {
    active = options.sheet.empty() ? workbook->active_sheet()
                                   : named_sheet(*workbook, options.sheet);
  } catch (const FmeaParseError&) {
    workbook->close();
    throw;
  }
  if (!active) {
    workbook->close();
    throw FmeaParseError("No active worksheet found");
  }
  try {
    FmeaRead read = _read_sheet(*workbook, *active, options);
    workbook->close();
    return read;
  } catch (const std::exception& e) {
    workbook->close();
    throw FmeaParseError(std::string("Error parsing worksheet: ") + e.what());
  }
}

}  // namespace tarven::adapters
