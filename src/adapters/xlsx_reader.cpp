/*
 * Opens a workbook by following its relationships to the sheet list, shared strings and styles,
 * then streams single worksheets on demand. The constructor gathers it all in a State, which the
 * reads use without changing and close drops. read_rows cuts the inflated sheet into pieces, has
 * them parsed on this thread or on helpers, and passes them to a Sequencer in document order;
 * read_sheet collects those rows and fills the merged ranges afterwards. In the threaded path a
 * failure on either side has to end the other before the call returns, which the queue's close and
 * stop take care of.
 */
#include "adapters/xlsx_reader.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <utility>

#include <pugixml.hpp>

#include "adapters/xlsx_merge_filler.h"
#include "adapters/xlsx_piece_queue.h"
#include "adapters/xlsx_relationships.h"
#include "adapters/xlsx_rows.h"
#include "adapters/xlsx_sequencer.h"
#include "adapters/xlsx_shared_strings.h"
#include "adapters/xlsx_splitter.h"
#include "adapters/xlsx_styles.h"
#include "adapters/xlsx_xml.h"
#include "adapters/xlsx_zip.h"
#include "adapters/worker_pool.h"

namespace tarven::adapters::xlsx {

using namespace detail;

// Two binary searches, by row number and then by column, so both lists must be in ascending order.
// A miss returns a shared static empty cell; a hit refers into this sheet and lasts only as long
// as its rows stay unchanged.
const Cell& Sheet::cell(std::int64_t row, std::int64_t column) const {
  static const Cell empty;
  const auto r = std::lower_bound(
      rows.begin(), rows.end(), row,
      [](const Row& a, std::int64_t n) { return a.number < n; });
  if (r == rows.end() || r->number != row) return empty;
  const auto c = std::lower_bound(
      r->cells.begin(), r->cells.end(), column,
      [](const Cell& a, std::int64_t n) { return a.column < n; });
  if (c == r->cells.end() || c->column != column) return empty;
  return *c;
}

std::vector<std::vector<std::string>> Sheet::dense_texts() const {
  std::vector<std::vector<std::string>> out(
      static_cast<std::size_t>(bounds.last_row),
      std::vector<std::string>(static_cast<std::size_t>(bounds.last_column)));
  for (const Row& row : rows) {
    for (const Cell& cell : row.cells) {
      // Positions are 1-based and the table 0-based: row 3, column 2 lands in out[2][1]. The index
      // is not checked, so bounds must cover every stored cell.
      out[static_cast<std::size_t>(row.number - 1)]
         [static_cast<std::size_t>(cell.column - 1)] = cell.text;
    }
  }
  return out;
}

struct Workbook::State {
  explicit State(const std::filesystem::path& path) : zip(path) {}
  explicit State(std::string bytes) : zip(std::move(bytes)) {}
  ZipArchive zip;
  std::vector<SheetInfo> sheets;
  std::optional<std::size_t> active;
  SharedStrings strings;
  std::vector<bool> date_styles;
  bool date1904 = false;
};

namespace {

bool truthy(std::string_view value) { return value == "1" || value == "true"; }

// Thrown in the inflating thread when the rows are no longer wanted.
struct ReadingStopped {};

}  // namespace

Workbook::Workbook(const std::filesystem::path& path)
    : Workbook(std::make_unique<State>(path)) {}

std::unique_ptr<Workbook> Workbook::from_memory(std::string bytes) {
  return std::unique_ptr<Workbook>(
      new Workbook(std::make_unique<State>(std::move(bytes))));
}

Workbook::Workbook(std::unique_ptr<State> state) {
  const ZipArchive& zip = state->zip;

  std::string workbook_part = "xl/workbook.xml";
  for (const auto& [id, rel] : read_relationships(zip, "")) {
    if (type_is(rel.type, "/officeDocument")) workbook_part = rel.target;
  }
  if (!zip.contains(workbook_part)) {
    throw XlsxError("the file holds no workbook (" + workbook_part +
                    " is missing)");
  }
  std::string text = zip.read(workbook_part, MAX_SMALL_PART_BYTES);
  const auto doc = parse_document(workbook_part, text);
  const pugi::xml_node root = doc.document_element();
  if (local_name(root.name()) != "workbook") {
    throw XlsxError(workbook_part + " is not a workbook (root element <" +
                    std::string(local_name(root.name())) + ">)");
  }
  const auto rels = read_relationships(zip, workbook_part);

  state->date1904 =
      truthy(child(root, "workbookPr").attribute("date1904").value());
  for (pugi::xml_node s = child(child(root, "sheets"), "sheet"); s;
       s = s.next_sibling()) {
    if (s.type() != pugi::node_element || local_name(s.name()) != "sheet")
      continue;
    SheetInfo info{.name = s.attribute("name").value()};
    // An unknown id leaves part empty while is_worksheet keeps its default of true, so later
    // checks have to look at both.
    const auto rel = rels.find(attribute(s, "id").value());
    if (rel != rels.end()) {
      info.part = rel->second.target;
      info.is_worksheet = type_is(rel->second.type, "/worksheet");
    }
    state->sheets.push_back(std::move(info));
  }

  std::size_t active = 0;
  const pugi::xml_node view = child(child(root, "bookViews"), "workbookView");
  if (pugi::xml_attribute tab = view.attribute("activeTab")) {
    const long long value = tab.as_llong(-1);
    // A negative tab becomes sheets.size(), which the range check below turns into no active
    // sheet.
    active = value < 0 ? state->sheets.size() : static_cast<std::size_t>(value);
  }
  if (active < state->sheets.size() && state->sheets[active].is_worksheet &&
      !state->sheets[active].part.empty()) {
    state->active = active;
  }

  std::string strings_part, styles_part;
  for (const auto& [id, rel] : rels) {
    if (type_is(rel.type, "/sharedStrings")) strings_part = rel.target;
    if (type_is(rel.type, "/styles")) styles_part = rel.target;
  }
  state->strings = read_shared_strings(zip, strings_part);
  state->date_styles = read_date_styles(zip, styles_part);
  // Set last, so the object holds a state only after every part has been read.
  state_ = std::move(state);
}

Workbook::~Workbook() { close(); }

void Workbook::close() { state_.reset(); }

const std::vector<SheetInfo>& Workbook::sheets() const {
  static const std::vector<SheetInfo> none;
  return state_ ? state_->sheets : none;
}

std::optional<std::size_t> Workbook::active_sheet() const {
  return state_ ? state_->active : std::nullopt;
}

SheetBounds Workbook::read_rows(std::size_t sheet,
                                const std::function<void(Row&)>& on_row,
                                const std::vector<CellRange>& fill) {
  if (!state_) throw XlsxError("the workbook is closed");
  if (sheet >= state_->sheets.size() || !state_->sheets[sheet].is_worksheet ||
      state_->sheets[sheet].part.empty()) {
    throw XlsxError("sheet " + std::to_string(sheet) + " is no worksheet");
  }
  // Complete elements (the dimension, then the rows) are gathered in
  // document order into pieces of about PIECE_BYTES, and each piece is
  // parsed on its own. With helper threads one thread inflates and splits
  // the sheet, the helpers parse the pieces, and this thread puts the rows
  // back in order and hands them out; at most one piece per helper waits.
  static constexpr std::size_t PIECE_BYTES = 256 << 10;
  const std::string part = state_->sheets[sheet].part;
  const State& state = *state_;
  std::optional<MergeFiller> filler;
  if (!fill.empty()) filler.emplace(fill, part);
  Sequencer sequencer(part, on_row, filler ? &*filler : nullptr);
  const auto parse_job = [&state, &part](std::string xml) {
    // The job owns its XML, since parse_piece works on the text in place, and refers to part and
    // to the tables in state, which the helpers share and only read.
    return [&state, &part, xml = std::move(xml)]() mutable {
      return parse_piece(xml, part, state.strings, state.date_styles,
                         state.date1904);
    };
  };
  // Inflates and splits the sheet, handing each piece to dispatch.
  const auto produce = [&](const std::function<void(std::string)>& dispatch) {
    std::string piece;
    const auto add = [&](const char* data, std::size_t size) {
      piece.append(data, size);
      // Tested after each append, so a piece may run past PIECE_BYTES but is not cut inside what
      // was appended.
      if (piece.size() >= PIECE_BYTES)
        dispatch(std::exchange(piece, std::string()));
    };
    ElementSplitter splitter(part, "worksheet",
                             {{"worksheet", "dimension"},
                              {"worksheet", "sheetData", "row"},
                              {"worksheet", "mergeCells", "mergeCell"}},
                             [&](std::size_t, std::string_view xml) {
                               add(xml.data(), xml.size());
                             });
    splitter.hand_out_runs(
        {"worksheet", "sheetData"}, "row",
        [&](char* data, std::size_t size) { add(data, size); });
    stream_document(state.zip, part, MAX_WORKSHEET_BYTES, splitter, [&] {
      if (!piece.empty()) dispatch(std::move(piece));
    });
  };

  // A sheet of one piece is parsed where it is inflated: helper threads
  // would only add their start and hand-over to a small read.
  const auto declared = state.zip.declared_size(part);
  // An unknown declared size goes to the helpers, and a helper count of 0 takes the same
  // single-thread path as a small sheet.
  const unsigned workers =
      declared && *declared <= PIECE_BYTES ? 0 : helper_threads();
  if (workers == 0) {
    produce([&](std::string xml) {
      ParsedPiece piece = parse_job(std::move(xml))();
      sequencer.deliver(piece);
    });
    return sequencer.bounds();
  }

  PieceQueue queue(workers);
  // Declared after what its jobs use, so that it finishes them first.
  WorkerPool pool(workers);
  std::thread producer([&] {
    std::exception_ptr error;
    try {
      produce([&](std::string xml) {
        // The future is queued as soon as its job is submitted, so the queue keeps document order
        // whichever helper finishes first. A refused push throws to break out of the inflating.
        if (!queue.push(pool.submit(parse_job(std::move(xml))))) {
          throw ReadingStopped();
        }
      });
    } catch (...) {
      // An exception leaving a thread function would end the program, so it is kept for close.
      // close runs on both paths, as pop would otherwise wait forever.
      error = std::current_exception();
    }
    queue.close(error);
  });
  try {
    while (auto next = queue.pop()) {
      ParsedPiece piece = next->get();
      sequencer.deliver(piece);
    }
  } catch (...) {
    // The producer may be waiting in push for room; stop wakes it, and without that the join would
    // hang. The join has to come before the throw because destroying a joinable thread terminates
    // the program.
    queue.stop();
    producer.join();
    throw;
  }
  producer.join();
  // Reached only after the queue has run dry, so pieces queued before an inflating failure are
  // delivered before it is thrown. ReadingStopped cannot arrive here, as stop is called only on
  // the path that rethrows.
  if (const auto error = queue.error()) std::rethrow_exception(error);
  return sequencer.bounds();
}

Sheet Workbook::read_sheet(std::size_t sheet) {
  Sheet out;
  out.bounds =
      read_rows(sheet, [&](Row& row) { out.rows.push_back(std::move(row)); });
  // The ranges are known only now, so the stored rows get a second pass, in the ascending order
  // MergeFiller needs.
  if (!out.bounds.merged.empty()) {
    MergeFiller filler(out.bounds.merged, state_->sheets[sheet].part);
    for (Row& row : out.rows) filler.fill(row);
  }
  return out;
}

}  // namespace tarven::adapters::xlsx
