#include "adapters/connectivity.h"

#include <gtest/gtest.h>

#include "adapters/sexpr.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tarven::adapters {
namespace {

// One symbol of each form: the scanner's form carries pin positions in the
// placed symbol; KiCad's own form has them only in lib_symbols.
constexpr const char* POSITIONED = R"X((kicad_sch
  (symbol (lib_id "Device:R") (property "Reference" "R1") (pin "1" (at 100 51.27)))
  (symbol (lib_id "MCU:X") (property "Reference" "U1") (pin "8" (at 98.73 50)))
  (label "VCC" (at 100 50)))
)X";

constexpr const char* NATIVE = R"X((kicad_sch (version 20211123)
  (lib_symbols (symbol "Device:R" (symbol "R_1_1"
    (pin passive line (at 0 3.81 270) (length 1.27) (name "~") (number "1"))
    (pin passive line (at 0 -3.81 90) (length 1.27) (name "~") (number "2")))))
  (wire (pts (xy 10 13.81) (xy 20 13.81)))
  (symbol (lib_id "Device:R") (at 10 10 0) (unit 1) (property "Reference" "R1") (pin "2" (uuid a)))
  (symbol (lib_id "Device:R") (at 20 10 0) (unit 1) (property "Reference" "R2") (pin "2" (uuid b))))
)X";

constexpr const char* BOARD =
    "(kicad_pcb (footprint \"R\" (fp_text reference \"R1\") (pad \"2\" smd "
    "(net 1 \"N\")))"
    " (footprint \"R\" (fp_text reference \"R2\") (pad \"2\" smd (net 1 "
    "\"N\"))))";

constexpr const char* EXPORT =
    "(export (version \"E\") (nets (net (code \"1\") (name \"N\")"
    " (node (ref \"R1\") (pin \"2\")) (node (ref \"R2\") (pin \"2\")))))";

TEST(ReadConnectivity, ChoosesTheReaderByContent) {
  util::log_silence(true);
  testing::TempDir dir;
  const auto kicad_net =
      models::Net{"Net-(R1-Pad2)", {{"R1", "2"}, {"R2", "2"}}};
  struct Case {
    const char* file;
    const char* text;
    const char* form;
    bool pins_found;
  };
  const Case cases[] = {
      {"a.kicad_sch", POSITIONED, "schematic (pin positions)", true},
      {"b.kicad_sch", NATIVE, "KiCad schematic", true},
      // Named as a schematic, but a board inside: the content decides.
      {"c.kicad_sch", BOARD, "KiCad board", true},
      {"d.net", EXPORT, "KiCad netlist export", true},
      {"e.kicad_sch",
       "(kicad_sch (label \"VCC\" (at 1 2)) (symbol (lib_id \"x\") (property "
       "\"Reference\" \"R1\")))",
       "unreadable schematic", false},
      {"f.xml",
       "<?xml version=\"1.0\"?>\n<export version=\"E\"><nets><net code=\"1\" "
       "name=\"N\">"
       "<node ref=\"R1\" pin=\"2\"/><node ref=\"R2\" pin=\"2\" "
       "pinfunction=\"~\"/>"
       "<node ref=\"#PWR1\" pin=\"1\"/></net></nets></export>",
       "KiCad netlist export", true},
      {"g.sch", "EESchema Schematic File Version 4\n", "unread netlist format",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto read = read_connectivity(dir.write(c.file, c.text));
    EXPECT_EQ(c.form, read.form);
    EXPECT_EQ(c.pins_found, read.pins_found);
    EXPECT_EQ(c.pins_found ? 1u : 0u, read.netlist.connections.size());
  }
  // The scanner's form reads exactly as the scanner reads it.
  EXPECT_EQ(_parse_kicad_sch(POSITIONED),
            read_connectivity(dir.path() / "a.kicad_sch").netlist);
  EXPECT_EQ(std::vector{kicad_net},
            read_connectivity(dir.path() / "b.kicad_sch").netlist.nets);
  EXPECT_EQ((std::vector{models::Net{"N", {{"R1", "2"}, {"R2", "2"}}}}),
            read_connectivity(dir.path() / "f.xml").netlist.nets);
  EXPECT_FALSE(read_connectivity(dir.path() / "g.sch").format_read);
  EXPECT_TRUE(read_connectivity(dir.path() / "e.kicad_sch").format_read);
  util::log_silence(false);
}

// Each reader hands the limit to the pairing: a two-part net is paired
// under a limit of 2 (and without one) and left unpaired, but kept, under 1.
TEST(ReadConnectivity, EveryReaderLeavesNetsOverTheLimitUnpaired) {
  testing::TempDir dir;
  const char* texts[] = {
      POSITIONED, NATIVE, BOARD, EXPORT,
      "<export version=\"E\"><nets><net code=\"1\" name=\"N\">"
      "<node ref=\"R1\" pin=\"2\"/><node ref=\"R2\" pin=\"2\"/>"
      "</net></nets></export>"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const auto file = dir.write("input.kicad_sch", text);
    for (const std::size_t limit : {0, 2}) {
      const auto read = read_connectivity(file, limit);
      EXPECT_EQ(1u, read.netlist.connections.size());
      EXPECT_TRUE(read.netlist.unpaired_nets.empty());
    }
    const auto read = read_connectivity(file, 1);
    ASSERT_EQ(1u, read.netlist.nets.size());
    EXPECT_TRUE(read.netlist.connections.empty());
    EXPECT_EQ((std::vector<models::UnpairedNet>{{read.netlist.nets[0].name, 2}}),
              read.netlist.unpaired_nets);
  }
}

// Every net of the shipped examples and of the reference fixtures stays
// within the gate check's default limit of 50 parts, so their connections
// are all checked and the expectations built on them keep holding.
TEST(ReadConnectivity, ExamplesAndFixturesPairEveryNet) {
  util::log_silence(true);
  const std::filesystem::path roots[] = {
      std::filesystem::path(TARVEN_SOURCE_DIR) / "examples",
      testing::shared_fixtures() / "kicad"};
  std::size_t files = 0;
  for (const auto& root : roots) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(root)) {
      const auto ext = entry.path().extension();
      if (ext != ".kicad_sch" && ext != ".net" && ext != ".kicad_pcb") continue;
      SCOPED_TRACE(entry.path().string());
      ++files;
      EXPECT_TRUE(
          read_connectivity(entry.path(), 50).netlist.unpaired_nets.empty());
    }
  }
  EXPECT_GE(files, 5u);
  util::log_silence(false);
}

TEST(ReadConnectivity, ErrorsOfTheScannerStay) {
  testing::TempDir dir;
  testing::expect_error<FileNotFoundError>(
      [&] { read_connectivity(dir.path() / "none.kicad_sch"); },
      "File not found: " + (dir.path() / "none.kicad_sch").string());
  EXPECT_THROW(read_connectivity(
                   dir.write("bad.kicad_sch", "(label \"A\" (at 1.2.3 4))")),
               NumberConversionError);
}

// A megabyte of nesting under each head a reader takes ends in a parse
// error, not a stack overflow while the tree is built or freed; a file at
// the limit still reads.
TEST(ReadConnectivity, RefusesNestingBeyondTheLimit) {
  testing::TempDir dir;
  const std::size_t deep = 500000;
  for (const char* head : {"export", "kicad_pcb", "kicad_sch (lib_symbols)"}) {
    SCOPED_TRACE(head);
    const std::string text = "(" + std::string(head) + "\n" +
                             std::string(deep, '(') + std::string(deep, ')') +
                             ")";
    testing::expect_error<NetlistParseError>(
        [&] { read_connectivity(dir.write("deep.net", text)); },
        "KiCad file nested deeper than 256 levels at line 2 (in " +
            (dir.path() / "deep.net").string() + ")");
  }
  // XML nesting builds no tree of ours; it reads without harm.
  std::string xml = "<export version=\"E\">";
  for (std::size_t i = 0; i < deep / 4; ++i) xml += "<a>";
  for (std::size_t i = 0; i < deep / 4; ++i) xml += "</a>";
  EXPECT_TRUE(read_connectivity(dir.write("deep.xml", xml + "</export>"))
                  .netlist.nets.empty());
  const std::string at_limit = "(export " +
                               std::string(sexpr::MAX_DEPTH - 1, '(') +
                               std::string(sexpr::MAX_DEPTH, ')');
  EXPECT_EQ("KiCad netlist export",
            read_connectivity(dir.write("ok.net", at_limit)).form);
}

// The KiCad example project reads as its README says.
TEST(ReadConnectivity, ReadsTheKicadExampleProject) {
  const auto read =
      read_connectivity(std::filesystem::path(TARVEN_SOURCE_DIR) / "examples" /
                        "kicad-project" / "usb_sensor_board.kicad_sch");
  EXPECT_EQ("KiCad schematic", read.form);
  std::vector<std::string> nets;
  for (const auto& net : read.netlist.nets) {
    std::string line = net.name + ":";
    for (const auto& [reference, pin] : net.pins)
      line += " " + reference + "." + pin;
    nets.push_back(line);
  }
  const std::vector<std::string> expected = {
      "+3V3: C2.1 C3.1 J2.1 R1.1 R2.1 R3.1 U1.5 U2.1",
      "+5V: C1.1 F1.2 U1.1 U1.3",
      "/LED_A: D1.2 R1.2",
      "/Sensor/SCL: J2.4 R3.2 U2.4",
      "/Sensor/SDA: J2.3 R2.2 U2.3",
      "/VBUS: F1.1 J1.1",
      "GND: C1.2 C2.2 C3.2 D1.1 J1.2 J2.2 U1.2 U2.2"};
  EXPECT_EQ(expected, nets);
}

}  // namespace
}  // namespace tarven::adapters
