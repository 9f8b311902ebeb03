/*
 * Checks how BOM text and files become components: header recognition, trimming, quoting,
 * encodings, grouped designators, quantity notes and the exact wording of errors. Inline strings
 * go straight to parse_bom_text or parse_bom_table, while fixtures and temporary files go through
 * parse_bom, which also decodes bytes and puts the path before errors about the content. Most
 * tests list the references of the result first, which fixes the row order, and then look at
 * single rows by index. One test rebuilds the result record by record from the lower-level steps
 * and compares it with the normal reader on texts of several megabytes.
 */
#include "adapters/bom.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarven::adapters {
namespace {
namespace fs = std::filesystem;
using models::Component;
using models::make_component;
using models::TextMap;
using testing::expect_error;
using testing::shared_fixtures;
using testing::TempDir;

fs::path bom_fixture(const std::string& name) {
  return shared_fixtures() / "bom" / name;
}

// Keeps order and duplicates, so comparing its result with a list also checks that rows were
// neither sorted nor merged.
std::vector<std::string> references(const std::vector<Component>& components) {
  std::vector<std::string> refs;
  for (const auto& c : components) refs.push_back(c.reference);
  return refs;
}

TEST(ParseBomText, MapsHeaderAliases) {
  struct Case {
    const char* header;
    // A pointer to member lets one loop check a different field for each header.
    std::string Component::*field;
  };
  const Case cases[] = {{"Val", &Component::value},
                        {" PACKAGE ", &Component::footprint},
                        {"Part_Number", &Component::part_number},
                        {"Manufacturer Part Number", &Component::part_number},
                        {"P/N", &Component::part_number},
                        {"Mfr", &Component::manufacturer},
                        {"Vendor", &Component::manufacturer},
                        {"Remarks", &Component::description},
                        {"Component Type", &Component::category}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // The blanks around X make each case check trimming too, as the expected value is the bare
    // letter.
    auto rows = parse_bom_text("Ref," + std::string(c.header) + "\nR1, X \n");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("X", rows[0].*c.field);
    // A recognised header must not turn up a second time as an extra field.
    EXPECT_TRUE(rows[0].extra_fields.empty());
  }
}

TEST(ParseBomText, RecognisesTheReferenceUnderEveryAlias) {
  for (const char* header : {"Reference", "ref", " REF ", "RefDes",
                             "Designator", "References", "Ref Des"}) {
    SCOPED_TRACE(header);
    auto rows = parse_bom_text(std::string(header) + "\nU1\n");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("U1", rows[0].reference);
    // The id is filled from the reference, with no id column in the text.
    EXPECT_EQ("U1", rows[0].id);
  }
}

TEST(BuildColumnMap, GivesEachFieldItsFirstColumn) {
  // Columns count from 0. Reference (1) comes before Ref (3), so Ref stays unmapped. Part-Number
  // (2) is not an alias because of its hyphen, so part_number goes to MPN (4), and Part Number (5)
  // comes too late.
  const ColumnMap map = _build_column_map(
      {"Qty", "Reference", "Part-Number", "Ref", "MPN", "Part Number", ""});
  EXPECT_EQ(1u, map.column_of("reference"));
  EXPECT_EQ(4u, map.column_of("part_number"));
  EXPECT_EQ(0u, map.column_of("quantity"));
  EXPECT_FALSE(map.column_of("value").has_value());
  // An unknown field name gives an empty result, just like a known field without a column; it does
  // not throw.
  EXPECT_FALSE(map.column_of("no such field").has_value());
  EXPECT_FALSE(map.maps_column(2));
  EXPECT_FALSE(map.maps_column(3));
  EXPECT_FALSE(map.maps_column(5));
  EXPECT_TRUE(map.maps_column(4));
}

TEST(ParseBomText, KeepsUnmappedColumnsAsExtraFields) {
  // The headers hold a second reference column, two columns that are both Note once trimmed, and
  // one with an empty name. The first data row has eight cells for seven headers.
  const auto rows = parse_bom_text(
      "Reference,Ref,Part-Number, Note ,Note,,Qty\n"
      "R1,R-LED,X-1,first,second,spare,3,beyond\n"
      "R2,,, kept ,,\n");
  ASSERT_EQ(2u, rows.size());
  // Of the two Note cells the later one, "second", wins. The empty header is a valid key, the
  // mapped Qty is left out, and "beyond" is dropped because no header stands above it.
  EXPECT_EQ((TextMap{{"Ref", "R-LED"},
                     {"Part-Number", "X-1"},
                     {"Note", "second"},
                     {"", "spare"}}),
            rows[0].extra_fields);
  // Empty cells add no entry, so the empty second Note does not overwrite "kept" from the first.
  EXPECT_EQ((TextMap{{"Note", "kept"}}), rows[1].extra_fields);
}

// Cells are trimmed of Unicode white space only: control characters and
// other bytes at either end stay, whichever end they sit at.
TEST(ParseBomText, TrimsWhiteSpaceAndNothingElse) {
  struct Case {
    std::string cell;
    std::string value;
  };
  // Some literals are split after a hex escape because the escape would otherwise swallow
  // following characters that are hex digits, such as the 10 of 10k or the F. In the \x01 case the
  // inner blanks stay, since the control characters at both ends stop the trimming.
  const Case cases[] = {{"10k", "10k"},
                        {" 10k\t", "10k"},
                        {"\xC2\xA0"
                         "10k\xE3\x80\x80",
                         "10k"},
                        {"\x1C"
                         "10k\x1F",
                         "\x1C"
                         "10k\x1F"},
                        {"\x01 10k \x7F", "\x01 10k \x7F"},
                        {"\xC3\xA9 ", "\xC3\xA9"},
                        {" \xC2\xB5"
                         "F",
                         "\xC2\xB5"
                         "F"},
                        {"\v\f", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    // The same cell goes into a mapped column and an unmapped one, so fields and extra fields must
    // trim alike.
    const auto rows =
        parse_bom_text("Ref,Value,Note\nR1," + c.cell + "," + c.cell + "\n");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(c.value, rows[0].value);
    // A cell that trims to nothing, such as "\v\f", leaves no extra field at all instead of an
    // empty one.
    const TextMap extras =
        c.value.empty() ? TextMap{} : TextMap{{"Note", c.value}};
    EXPECT_EQ(extras, rows[0].extra_fields);
  }
}

TEST(ParseBomText, SkipsBlankRecordsAndEmptyReferences) {
  const auto rows = parse_bom_text(
      "Designator,Value\n"
      "R1,1k\n"
      "\n"
      " , \n"
      ",orphan\n"
      "R1,2k\n"
      "\"R2, R3, R4\",100k\n"
      "C1\n");
  // The blank line, the row of blanks and the row with a value but no reference give nothing. The
  // repeated R1 stays as two components, and the quoted group becomes three.
  EXPECT_EQ((std::vector<std::string>{"R1", "R1", "R2", "R3", "R4", "C1"}),
            references(rows));
  EXPECT_EQ("2k", rows[1].value);
  // The C1 record ends before the Value column; a missing cell reads as empty and is not an error.
  EXPECT_EQ("", rows[5].value);
}

TEST(ParseBomText, NeedsAHeaderAndOneMoreRecord) {
  // No text, a header without a line end and a header with one all count as fewer than two
  // records, so they share one message.
  for (const char* text : {"", "Reference", "Reference\n"}) {
    SCOPED_TRACE(text);
    expect_error<BomParseError>(
        [&] { parse_bom_text(text); },
        "BOM CSV must have at least a header row and one data row");
  }
  // The blank second line counts as a record here, so the size check passes; it is skipped later,
  // which leaves an empty result instead of an error.
  EXPECT_TRUE(parse_bom_text("Reference\n\n").empty());
  EXPECT_TRUE(parse_bom_text("Reference\nR1\n").size() == 1);
}

TEST(ParseBomText, NamesTheHeaderWhenTheReferenceIsMissing) {
  // Header names are quoted as they were read: blanks around Part stay, a backslash is doubled and
  // a tab is written as \t. The searched range covers both records, the data row included.
  expect_error<BomParseError>(
      [] { parse_bom_text(" Part ,back\\slash,tab\there\nx,y,z\n"); },
      "Required column 'Reference' not found. Available columns: "
      "[' Part ', 'back\\\\slash', 'tab\\there'] "
      "(row 1, separator comma; searched rows 1-2)");
  // The row count is checked first.
  expect_error<BomParseError>(
      [] { parse_bom_text("Part\n"); },
      "BOM CSV must have at least a header row and one data row");
}

TEST(ParseBom, ReadsADesignToolExport) {
  const auto rows = parse_bom(bom_fixture("bom_design_tool_export.csv"));
  EXPECT_EQ((std::vector<std::string>{"C1", "C2", "C3", "D1", "D2", "F1", "J1",
                                      "R1", "R2", "R3", "R4", "U1"}),
            references(rows));
  EXPECT_EQ("10uF", rows[0].value);
  EXPECT_EQ("Capacitor_SMD:C_0805_2012Metric", rows[0].footprint);
  EXPECT_EQ((TextMap{{"Datasheet", "~"}}), rows[0].extra_fields);
  EXPECT_EQ((TextMap{{"Datasheet", "https://example.com/datasheets/ss14.pdf"}}),
            rows[4].extra_fields);
  // F1 has an empty Datasheet entry in effect: no key is stored for it, unlike C1 with its "~".
  EXPECT_TRUE(rows[5].extra_fields.empty());
  EXPECT_EQ("C2", rows[1].id);
  // Indexes follow the list of references above, so this compares R2 (8) with R4 (10).
  EXPECT_EQ(rows[8].value, rows[10].value);
}

TEST(ParseBom, ReadsAliasedHeaders) {
  const auto rows = parse_bom(bom_fixture("bom_aliases.csv"));
  EXPECT_EQ((std::vector<std::string>{"U1", "C1", "C2", "R1", "R1", "D1"}),
            references(rows));
  // Comparing whole components also catches text that lands in a field it does not belong to,
  // which checks of single fields would miss.
  EXPECT_EQ(make_component({.reference = "U1",
                            .value = "AP2112K-3.3",
                            .category = "IC",
                            .part_number = "AP2112K-3.3TRG1",
                            .manufacturer = "Diodes Incorporated",
                            .description = "600 mA LDO regulator 3.3 V",
                            .footprint = "SOT-23-5",
                            .extra_fields = {{"Supplier", "Distributor A"}}}),
            rows[0]);
  EXPECT_EQ((TextMap{{"Notes", "check ESR"}}), rows[2].extra_fields);
  // A second reference-like column is not lost: its text is kept under its own header while the
  // reference still reads R1.
  EXPECT_EQ((TextMap{{"Ref", "R-LED"}}), rows[3].extra_fields);
  EXPECT_EQ("LED series resistor (second source)", rows[4].description);
  EXPECT_EQ((TextMap{{"Supplier", "Distributor B"}}), rows[4].extra_fields);
  EXPECT_TRUE(rows[5].extra_fields.empty());
}

TEST(ParseBom, DropsTheByteOrderMarkAndCarriageReturns) {
  const auto rows = parse_bom(bom_fixture("bom_utf8_bom_crlf.csv"));
  // If the mark stayed attached to the first header, that column would not be recognised and its
  // text would appear among the extra fields checked below.
  EXPECT_EQ((std::vector<std::string>{"C1", "R5", "L1", "U1"}),
            references(rows));
  EXPECT_EQ("4.7 \u00b5F", rows[0].value);
  EXPECT_EQ("W\u00fcrth Elektronik", rows[0].manufacturer);
  EXPECT_EQ("MLCC X5R \u00b110 %", rows[0].description);
  EXPECT_EQ("10 k\u03a9", rows[1].value);
  EXPECT_EQ("600 \u03a9 @ 100 MHz", rows[2].value);
  // A line break inside a quoted cell is part of the text and comes out as a single \n; the loop
  // below checks that no \r is left in a description.
  EXPECT_EQ("Ferrite bead\nfor the input", rows[2].description);
  EXPECT_EQ("LDO 3.3 V \u2013 600 mA", rows[3].description);
  for (const auto& row : rows) {
    EXPECT_TRUE(row.extra_fields.empty());
    EXPECT_EQ(std::string::npos, row.description.find('\r'));
  }
}

TEST(ParseBom, ReadsIso88591WhenTheBytesAreNotUtf8) {
  const auto rows = parse_bom(bom_fixture("bom_latin1.csv"));
  EXPECT_EQ((std::vector<std::string>{"C1", "R1", "R2", "NTC1", "C2"}),
            references(rows));
  EXPECT_EQ("4,7 \u00b5F", rows[0].value);
  EXPECT_EQ("W\u00fcrth Elektronik", rows[0].manufacturer);
  EXPECT_EQ("Soci\u00e9t\u00e9 \u00c9lectronique Fran\u00e7aise",
            rows[1].manufacturer);
  EXPECT_EQ("R\u00e9sistance \u00b11 %", rows[1].description);
  EXPECT_EQ("M\u00fcller & S\u00f6hne GmbH", rows[2].manufacturer);
  EXPECT_EQ("Widerstand 0,1 W", rows[2].description);
  EXPECT_EQ("Se\u00f1al Componentes", rows[3].manufacturer);
  EXPECT_EQ("Sonde de temp\u00e9rature -40...125 \u00b0C", rows[3].description);
  // The bytes C2 B5 would be one micro sign in UTF-8. Here they come out as two letters, which
  // shows that the encoding is chosen for the whole file and not cell by cell.
  EXPECT_EQ("2.2 \u00c2\u00b5F", rows[4].value);
  for (const auto& row : rows) EXPECT_TRUE(row.extra_fields.empty());
}

TEST(ParseBom, FollowsTheQuotingRules) {
  const auto rows = parse_bom(bom_fixture("bom_quoting.csv"));
  // The reference of the fifth row keeps its quote marks as plain text, as does its description
  // below.
  EXPECT_EQ((std::vector<std::string>{"R10", "C10", "U10", "J10", "\"R11\"",
                                      "R12", "D10", "FB1"}),
            references(rows));
  EXPECT_EQ("Resistor, thick film, 1 %", rows[0].description);
  EXPECT_TRUE(rows[0].extra_fields.empty());
  EXPECT_EQ("Capacitor 0402 \"X7R\" 16 V", rows[1].description);
  // Doubled quotes inside a quoted cell become single ones, and the line break between them is
  // kept.
  EXPECT_EQ((TextMap{{"Notes", "fits \"C_0402\"\nfootprint"}, {"", "spare"}}),
            rows[1].extra_fields);
  EXPECT_EQ("TPS7A02, 3.3 V", rows[2].value);
  EXPECT_TRUE(rows[2].extra_fields.empty());
  EXPECT_EQ("IDC-10", rows[3].description);
  EXPECT_EQ((TextMap{{"Notes", "keyed"}, {"", "extra"}}), rows[3].extra_fields);
  EXPECT_EQ("\"quoted after a blank\"", rows[4].description);
  // The whole component is compared, so the row must have filled nothing besides the reference and
  // the value.
  EXPECT_EQ(make_component({.reference = "R12", .value = "220R"}), rows[5]);
  // A quote in the middle of a cell is an ordinary character.
  EXPECT_EQ("5\"1", rows[6].value);
  EXPECT_EQ("Ferrite bead, 0603, runs to the end", rows[7].description);
}

TEST(ParseBom, RefusesAFileWithoutAReferenceColumn) {
  const fs::path path = bom_fixture("bom_no_reference.csv");
  // "Ref No" is not accepted as a reference header. The list keeps the blank after Value, and the
  // name that contains an apostrophe is put in double quotes instead of single ones.
  expect_error<BomParseError>(
      [&] { parse_bom(path); },
      path.string() +
          ": Required column 'Reference' not found. Available columns: "
          "['Ref No', 'Value ', \"Mfr's P/N\", 'Qty'] "
          "(row 1, separator comma; searched rows 1-3)");
}

TEST(ParseBom, ReportsMissingFilesAndPassesOtherFailuresThrough) {
  TempDir dir;
  const fs::path missing = dir.path() / "missing.csv";
  expect_error<FileNotFoundError>([&] { parse_bom(missing); },
                                  "File not found: " + missing.string());
  // Reading a directory fails in the file system, and that exception arrives unchanged. A missing
  // path is reported as FileNotFoundError instead.
  EXPECT_THROW(parse_bom(dir.path()), fs::filesystem_error);
}

TEST(ParseBom, OneInvalidByteMakesTheWholeFileIso88591) {
  TempDir dir;
  // The single \xFF makes the text invalid as UTF-8, so the bytes CE A9, an omega in UTF-8, must
  // read as two letters. The records end in \r\n, a lone \r and \n in turn, and each of these has
  // to close a record.
  const fs::path path = dir.write(
      "bom.csv", "\xEF\xBB\xBFValue,Reference\r\n10 k\xCE\xA9,R1\rx\xFF,R2\n");
  const auto rows = parse_bom(path);
  ASSERT_EQ(2u, rows.size());
  // The mark is read as three letters and stays in the first header.
  EXPECT_EQ((TextMap{{"\u00ef\u00bb\u00bfValue", "10 k\u00ce\u00a9"}}),
            rows[0].extra_fields);
  EXPECT_EQ((TextMap{{"\u00ef\u00bb\u00bfValue", "x\u00ff"}}),
            rows[1].extra_fields);
}

// The same text converted one record at a time through the public steps.
std::vector<Component> one_by_one(std::string_view text) {
  // Takes record 0 as the header and does not split grouped references. Texts compared through
  // this helper therefore need their header on the first line and one designator per row.
  const std::vector<CsvRecord> records = read_csv_records(text);
  const ColumnMap map = _build_column_map(records.at(0));
  std::vector<Component> components;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const CsvFields row(records[i].begin(), records[i].end());
    // No component comes back for a record without a reference, such as the blank ones, so these
    // are passed over here as well.
    if (auto component = _row_to_component(row, map, records[0]))
      components.push_back(std::move(*component));
  }
  return components;
}

// Large texts are read in stretches side by side; a stretch that starts
// inside a quoted field must not change the result.
TEST(ParseBomText, LargeTextsGiveTheSameComponentsAsOneByOne) {
  std::string multiline = "Reference,Description,Notes\n";
  // Copied before the loop below adds rows, so both texts start with the same header and nothing
  // else.
  std::string unterminated = multiline;
  // Grows the text past 6 MiB (6 * 1,048,576 bytes), large enough to be read in stretches.
  for (int i = 0; multiline.size() < (6u << 20); ++i) {
    const std::string n = std::to_string(i);
    // Each record spans several lines, with a comma at a line start, doubled quotes and an empty
    // line inside the quotes. A stretch that begins in the middle could take any of these for the
    // start of a record.
    multiline += "R" + n + ",\"first line\n,second \"\"" + n +
                 "\"\"\n\nthird\",x" + n + "\n";
    if (i % 7 == 0) multiline += "\n , \n";
    // Adds text after a closing quote, followed by an empty quoted cell, so that odd quoting also
    // occurs far into the text.
    if (i % 11 == 0) multiline += "C" + n + ",\"a\"tail,\"\"\n";
  }
  // The quote opened for R2 is never closed, so the thousands of lines added next all belong to
  // its description.
  unterminated += "R1,ok\nR2,\"never closed\n";
  for (int i = 0; unterminated.size() < (6u << 20); ++i)
    unterminated += "U" + std::to_string(i) + ",plain\n";
  for (const std::string* text : {&multiline, &unterminated}) {
    const auto expected = one_by_one(*text);
    const auto actual = parse_bom_text(*text);
    ASSERT_EQ(expected.size(), actual.size());
    // A failure here prints the expression and not the components, one of which holds megabytes of
    // text.
    EXPECT_TRUE(expected == actual);
  }
  // R1 and R2 remain; none of the U rows may become a component of its own.
  EXPECT_EQ(2u, parse_bom_text(unterminated).size());
}

TEST(ParseBomTable, GivesEachDesignatorOfAGroupedRowItsOwnComponent) {
  const std::string text =
      "Reference,Value,Qty,Note\n"
      "\"R3, R1\",10k,2,pull-up\n"
      "C1-C3,100n,3,\n";
  const auto rows = parse_bom_text(text);
  EXPECT_EQ((std::vector<std::string>{"R3", "R1", "C1", "C2", "C3"}),
            references(rows));
  // Each designator of the group gets the full value and extra fields of the row. The quantity 2
  // shows up in none of them.
  EXPECT_EQ(make_component({.reference = "R1",
                            .value = "10k",
                            .extra_fields = {{"Note", "pull-up"}}}),
            rows[1]);
  // C1-C3 is a range, so C2 is created although the text never spells it out.
  EXPECT_EQ("C3", rows[4].id);
  EXPECT_EQ("100n", rows[4].value);

  // Without splitting, the cell is kept as written and serves as the id too. The designators are
  // still counted, 2 and 3, and match the quantities.
  const auto whole = parse_bom_table(text, {.split_references = false});
  EXPECT_EQ((std::vector<std::string>{"R3, R1", "C1-C3"}),
            references(whole.components));
  EXPECT_EQ("R3, R1", whole.components[0].id);
  EXPECT_TRUE(whole.quantity_mismatches.empty());
}

TEST(ParseBomTable, NotesRowsWhoseQuantityDisagreesWithTheirDesignators) {
  const auto read = parse_bom_table(
      "Source:,x\n"
      "Ref,Qty\n"
      "\"R1, R2\",3\n"
      "R3,1\n"
      "R4,2.0\n"
      "\"R5,R6\",2.0\n"
      "R7,\n"
      "R8,n/a\n"
      "\"C1 C2\",1\n");
  // Row numbers start at 1 and include the preamble and the header, so "R1, R2" is row 3.
  // Quantities compare as numbers: 2.0 agrees with R5,R6 but not with R4 alone. An empty quantity
  // and n/a are not noted.
  EXPECT_EQ(
      (std::vector<QuantityMismatch>{
          {.row = 3, .reference = "R1, R2", .quantity = "3", .designators = 2},
          {.row = 5, .reference = "R4", .quantity = "2.0", .designators = 1},
          {.row = 9, .reference = "C1 C2", .quantity = "1", .designators = 2}}),
      read.quantity_mismatches);
  // 2 + 1 + 1 + 2 + 1 + 1 + 2 designators: a disagreement is noted but drops no component.
  EXPECT_EQ(10u, read.components.size());
  EXPECT_EQ("BOM row 3 ('R1, R2'): quantity 3, but 2 designators",
            describe(read.quantity_mismatches[0]));
  // The quantity is shown as written, 2.0, and a single designator takes the singular.
  EXPECT_EQ("BOM row 5 ('R4'): quantity 2.0, but 1 designator",
            describe(read.quantity_mismatches[1]));
  // Without splitting the rows still disagree with their quantity.
  EXPECT_EQ(3u, parse_bom_table("Ref,Qty\n\"R1, R2\",3\nR4,2\n\"C1 C2\",1\n",
                                {.split_references = false})
                    .quantity_mismatches.size());
}

TEST(ParseBomTable, FindsTheHeaderBelowAPreamble) {
  const auto rows = parse_bom_text(
      "\"Source:\",\"C:\\\\board.kicad_sch\"\n"
      "\"Component Count:\",\"3\"\n"
      "\n"
      "\"Collated Components:\"\n"
      "\"Item\",\"Qty\",\"Reference(s)\",\"Value\"\n"
      "\"1\",\"2\",\"D1, D2\",\"LED\"\n"
      "\"2\",\"1\",\"J1\",\"Conn\"\n");
  // The header is the fifth line. The lines above it, with one or two cells and a blank one among
  // them, give no components.
  EXPECT_EQ((std::vector<std::string>{"D1", "D2", "J1"}), references(rows));
  EXPECT_EQ((TextMap{{"Item", "1"}}), rows[0].extra_fields);
  EXPECT_EQ("Conn", rows[2].value);
}

TEST(ParseBomTable, SearchesTheFirstTwentyRecordsForTheHeader) {
  std::string text;
  // Nineteen filler records put the header in place 20, the last one searched. The extra Part,Note
  // record below pushes it to 21, where it is no longer found; the message then names the first of
  // the equally wide records.
  for (int i = 0; i < 19; ++i) text += "Note,line " + std::to_string(i) + "\n";
  EXPECT_EQ(1u, parse_bom_text(text + "Designator\nU1\n").size());
  expect_error<BomParseError>(
      [&] { parse_bom_text(text + "Part,Note\nDesignator\nU1\n"); },
      "Required column 'Reference' not found. Available columns: "
      "['Note', 'line 0'] (row 1, separator comma; searched rows 1-20)");
  // The header is the last record: no data row follows it.
  expect_error<BomParseError>(
      [] { parse_bom_text("Source:,x\nReference\n"); },
      "BOM CSV must have at least a header row and one data row");
}

TEST(ParseBomTable, RecognisesTheReferenceHeadersOfRealExports) {
  // Case, outer blanks, dots, underscores and hyphens make no difference in these reference
  // headers, although Part-Number with its hyphen is no alias for the part number.
  for (const char* header :
       {"Refs", "Reference(s)", "Designators", "Designator(s)", "Ref. Des.",
        "REF DES.", "RefDes.", "Ref_Des", "Ref-Des", " ref. des ",
        "Reference Designator", "Reference Designators"}) {
    SCOPED_TRACE(header);
    const auto rows = parse_bom_text(std::string(header) + ",Value\nU1,x\n");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("U1", rows[0].reference);
    EXPECT_TRUE(rows[0].extra_fields.empty());
  }
  // Containing "ref" is not enough: a longer name with another word or other letters around it is
  // refused.
  EXPECT_FALSE(is_reference_header("Ref No"));
  EXPECT_FALSE(is_reference_header("Preference"));
}

TEST(ParseBomTable, ChoosesTheSeparatorFromTheHeader) {
  struct Case {
    const char* text;
    std::vector<std::string> references;
    const char* value;
  };
  // A separator is right when it yields a reference column. Split at commas,
  // "Designator;Value;Qty" is one unknown cell, so semicolon is taken and 1,5k stays whole. In the
  // last case comma gives 2 cells and tab gives 4, so the reference is U1 and not R1.
  const Case cases[] = {
      {"\"Id\";\"Designator\";\"Value\"\n1;\"J1,J2\";\"a;b\"\n",
       {"J1", "J2"},
       "a;b"},
      {"Designator;Value;Qty\nR1;1,5k;1\n", {"R1"}, "1,5k"},
      {"ID\tName\tDesignator\tValue\n1\tx\tLED1\t\"0805, red\"\n",
       {"LED1"},
       "0805, red"},
      // Both find a reference column; tab splits the header into more cells.
      {"Ref,Val\tDesignator\tQty\tValue\nR1,x\tU1\t1\t3V3\n", {"U1"}, "3V3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto rows = parse_bom_text(c.text);
    EXPECT_EQ(c.references, references(rows));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(c.value, rows[0].value);
  }
  // Even with no reference column under any separator, the message uses the split that gives three
  // columns, not the whole line as one.
  expect_error<BomParseError>(
      [] { parse_bom_text("Part;Value;Qty\nx;y;z\n"); },
      "Required column 'Reference' not found. Available columns: "
      "['Part', 'Value', 'Qty'] (row 1, separator semicolon; searched rows "
      "1-2)");
}

TEST(ParseBomTable, CommentFillsTheValueOnlyWithoutAValueColumn) {
  // Without a Value column, Comment feeds two fields at once: the value and the description.
  const auto assembly = parse_bom_text(
      "Comment,Designator,Footprint,LCSC\n100n,\"C1,C2\",C_0402,C1525\n");
  ASSERT_EQ(2u, assembly.size());
  EXPECT_EQ("100n", assembly[1].value);
  EXPECT_EQ("100n", assembly[1].description);
  EXPECT_EQ((TextMap{{"LCSC", "C1525"}}), assembly[1].extra_fields);

  // Here a Value column exists, so Comment stays a description and "check" does not displace 10k.
  const auto with_value = parse_bom_text("Ref,Comment,Value\nR1,check,10k\n");
  EXPECT_EQ("10k", with_value.at(0).value);
  EXPECT_EQ("check", with_value.at(0).description);
}

TEST(ParseBom, ReadsUtf16WithAByteOrderMark) {
  // The last character lies outside the 16-bit range and takes two units, so the reader must join
  // a surrogate pair into one character.
  const std::u16string wide =
      u"ID\tDesignator\tValue\r\n1\tR1\t4.7 k\u03a9\r\n"
      u"2\tD1\t\U0001F4A1\r\n";
  std::string little = "\xFF\xFE";
  std::string big = "\xFE\xFF";
  // Shifting and masking fix the byte order of each text whatever the order of the machine that
  // runs the test.
  for (const char16_t unit : wide) {
    little += static_cast<char>(unit & 0xFF);
    little += static_cast<char>(unit >> 8);
    big += static_cast<char>(unit >> 8);
    big += static_cast<char>(unit & 0xFF);
  }
  TempDir dir;
  for (const std::string* bytes : {&little, &big}) {
    const auto rows = parse_bom(dir.write("bom.csv", *bytes));
    EXPECT_EQ((std::vector<std::string>{"R1", "D1"}), references(rows));
    EXPECT_EQ("4.7 k\u03a9", rows.at(0).value);
    EXPECT_EQ("\U0001F4A1", rows.at(1).value);
  }
}

TEST(ParseBom, EveryErrorAboutTheContentNamesTheFile) {
  TempDir dir;
  // The text alone gives this message without a prefix in the tests above; reading it from a file
  // adds the path.
  const fs::path short_bom = dir.write("short.csv", "Reference\n");
  expect_error<BomParseError>(
      [&] { parse_bom(short_bom); },
      short_bom.string() +
          ": BOM CSV must have at least a header row and one data row");
  // Plain CSV text under a workbook name: the extension sends it to the workbook reader, which
  // fails, and there is no second try as CSV.
  const fs::path fake = dir.write("bom.xlsx", "Reference\nR1\n");
  try {
    parse_bom(fake);
    ADD_FAILURE() << "nothing thrown";
  } catch (const BomParseError& e) {
    // Compares just the beginning, since the text after the colon is the detail of the failed
    // opening and is not fixed here.
    EXPECT_TRUE(std::string(e.what()).starts_with(
        fake.string() + ": Failed to open BOM workbook: "))
        << e.what();
  }
}

}  // namespace
}  // namespace tarven::adapters
