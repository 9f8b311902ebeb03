/*
 * Checks how the text of a schematic becomes a netlist: pins are joined to labels by distance,
 * nets are collected under label names, and parts that share a net are paired. Many cases build a
 * small schematic from symbol() and label(), run it through parse() and compare whole nets and
 * connections, so order counts as much as content. Others call single steps directly, such as the
 * extraction of symbols, the probe for positioned pins, the pairing limit, and the grid join,
 * which is held against a plain scan. A further group reads schematics from disk.
 */
#include "adapters/netlist.h"

#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file.h"

namespace tarven::adapters {
namespace {

using models::Connection;
using models::Net;
using tarven::testing::expect_error;
using tarven::testing::shared_fixtures;
using tarven::testing::TempDir;
using Pins = std::vector<std::pair<std::string, std::string>>;

// Writes a placed symbol in the form the reader accepts, with (symbol and (lib_id on one line.
// Without pins it fills exactly three lines, and an expected error message in
// FailsOnMalformedNumbers counts on that.
std::string symbol(
    const std::string& reference,
    const std::vector<std::tuple<std::string, double, double>>& pins) {
  std::string out =
      "  (symbol (lib_id \"Device:R\") (at 0 0 0)\n    (property \"Reference\" "
      "\"" +
      reference + "\" (id 0) (at 0 0 0))\n";
  for (const auto& [name, x, y] : pins) {
    out += "    (pin \"" + name + "\" (at " + std::to_string(x) + " " +
           std::to_string(y) + " 0) (uuid 0))\n";
  }
  return out + "  )\n";
}

std::string label(const std::string& name, double x, double y,
                  const std::string& kind = "label") {
  return "  (" + kind + " \"" + name + "\" (at " + std::to_string(x) + " " +
         std::to_string(y) + " 0))\n";
}

Netlist parse(const std::string& body) {
  return _parse_kicad_sch("(kicad_sch\n" + body + ")\n");
}

TEST(ParseKicadSch, JoinsPinsNearALabel) {
  const auto result =
      parse(label("VCC", 100, 50) + symbol("R1", {{"1", 100, 51.27}}) +
            symbol("U1", {{"8", 98.73, 50}}));
  EXPECT_EQ((std::vector<Net>{{"VCC", {{"R1", "1"}, {"U1", "8"}}}}),
            result.nets);
  EXPECT_EQ((std::vector<Connection>{{"R1", "U1", "VCC", "1", "8"}}),
            result.connections);
}

TEST(ParseKicadSch, AppliesTheToleranceInclusively) {
  // The reach is a straight-line distance of 2.54, with the bound itself included. A1 at 2.5 and
  // A4 at exactly 2.54 join. A2 at 2.6 does not, nor does A3: the root of 1.8 * 1.8 + 1.8 * 1.8 is
  // about 2.546, although each offset alone is below 2.54. #PWR01 and #FLG01 sit right on the
  // label and are still left out.
  const auto result =
      parse(label("N", 0, 0) + symbol("A1", {{"1", 2.5, 0}}) +
            symbol("A2", {{"1", 2.6, 0}}) + symbol("A3", {{"1", 1.8, 1.8}}) +
            symbol("A4", {{"1", 0, -2.54}}) + symbol("#PWR01", {{"1", 0, 0}}) +
            symbol("#FLG01", {{"1", 0, 0}}));
  ASSERT_EQ(1u, result.nets.size());
  EXPECT_EQ((Pins{{"A1", "1"}, {"A4", "1"}}), result.nets[0].pins);
}

TEST(ParseKicadSch, ListsPinsOncePerLabelAndPairsFirstAppearances) {
  const auto result =
      parse(label("GND", 10, 10) + label("GND", 10.5, 10) +
            symbol("R1", {{"2", 10, 11}}) + symbol("U1", {{"4", 11, 10}}) +
            label("BUS", 50, 50, "global_label") +
            symbol("C3", {{"1", 50, 50}, {"2", 50, 51}}) +
            symbol("C4", {{"1", 51, 50}}) + symbol("C5", {{"1", 49, 50}}));
  ASSERT_EQ(2u, result.nets.size());
  // Both GND labels reach both pins, so the pins are listed label by label and come twice.
  EXPECT_EQ((Pins{{"R1", "2"}, {"U1", "4"}, {"R1", "2"}, {"U1", "4"}}),
            result.nets[0].pins);
  // Pairs are made of distinct parts, so the repeated GND pins give one connection. C3 has pins 1
  // and 2 on BUS and is paired through pin 1, the first to appear; three parts give 3 * 2 / 2 = 3
  // connections.
  EXPECT_EQ((std::vector<Connection>{{"R1", "U1", "GND", "2", "4"},
                                     {"C3", "C4", "BUS", "1", "1"},
                                     {"C3", "C5", "BUS", "1", "1"},
                                     {"C4", "C5", "BUS", "1", "1"}}),
            result.connections);
}

TEST(ParseKicadSch, KeepsNetsInFirstOccurrenceOrder) {
  // B is named by labels at (0, 0) and (20, 0) and collects a pin from each; A gets its second pin
  // through the power_port form. Within a net the pins follow the order of its labels in the text,
  // hence 2 before 1 for A. EMPTY reaches no pin and leaves no net.
  const auto result =
      parse(label("B", 0, 0) + label("EMPTY", 500, 500) + label("A", 20, 0) +
            label("B", 20, 0, "hierarchical_label") +
            symbol("R1", {{"1", 0, 0}, {"2", 20, 0}}) +
            "  (power_port \"A\" (at 0 0 0))\n");
  ASSERT_EQ(2u, result.nets.size());
  EXPECT_EQ((Net{"B", {{"R1", "1"}, {"R1", "2"}}}), result.nets[0]);
  EXPECT_EQ((Net{"A", {{"R1", "2"}, {"R1", "1"}}}), result.nets[1]);
  // Both pins belong to R1, and a part is not paired with itself.
  EXPECT_TRUE(result.connections.empty());
}

TEST(ParseKicadSch, MatchesOnlyTheExactForms) {
  // The rejected labels sit at (5, 5), right on R2's pin, so accepting one would add a net. The
  // symbol without a Reference has its pin there too, and accepting it would add a pin to SEEN.
  const auto result = parse(
      // Symbol and lib_id on separate lines: not a placed symbol.
      "  (symbol\n    (lib_id \"Device:R\")\n    (property \"Reference\" "
      "\"R9\")\n"
      "    (pin \"1\" (at 0 0 0)))\n" +
      // An expression between name and position hides the label.
      std::string("  (global_label \"HIDDEN\" (shape input) (at 5 5 0))\n") +
      // Empty names and escaped quotes never match.
      "  (label \"\" (at 5 5 0))\n  (label \"a\\\"b\" (at 5 5 0))\n" +
      symbol("R2", {{"1", 5, 5}}) +
      "  (symbol (lib_id \"x\") (pin \"1\" (at 5 5)))\n" + label("SEEN", 5, 5));
  ASSERT_EQ(1u, result.nets.size());
  EXPECT_EQ((Net{"SEEN", {{"R2", "1"}}}), result.nets[0]);
}

TEST(ParseKicadSch, FailsOnMalformedNumbers) {
  expect_error<NumberConversionError>(
      [] { parse(label("X", 0, 0) + "  (label \"Y\" (at 1.2.3 4 0))\n"); },
      "Invalid number '1.2.3' at line 3 of the schematic");
  expect_error<NumberConversionError>(
      [] {
        parse(symbol("R1", {}) +
              "  (symbol (lib_id \"a\") (property \"Reference\" \"R2\")"
              " (pin \"1\" (at - 4)))\n");
      },
      "Invalid number '-' at line 5 of the schematic");
  // Pins of power symbols are never converted, so they cannot fail.
  EXPECT_NO_THROW(
      parse("  (symbol (lib_id \"p\") (property \"Reference\" \"#PWR1\")"
            " (pin \"1\" (at 1..2 4)))\n"));
}

// Coordinates read as strtod reads them in the C locale, to the last bit:
// short texts take a faster road than long ones, huge and tiny values
// included.
TEST(ExtractNetLabels, ConvertsCoordinatesAsStrtodDoes) {
  // The tokens lie around the points where a quick conversion could go wrong: 15 and 16 digits,
  // 9007199254740993, which is 2^53 + 1 and has no exact double, and texts of over 400 characters
  // that overflow to infinity or underflow to zero.
  const std::string tokens[] = {"0.1",
                                "-0",
                                "+2.54",
                                "-.5",
                                "5.",
                                "007.250",
                                "123456789012345",
                                "12345678901234.5",
                                "1234567890123456",
                                "9007199254740993",
                                "0.000000000000001",
                                "0.30000000000000004",
                                "1" + std::string(400, '0'),
                                "0." + std::string(400, '0') + "1"};
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    const auto labels =
        _extract_net_labels("(label \"N\" (at " + token + " " + token + " 0))");
    ASSERT_EQ(1u, labels.size());
    const double expected = std::strtod(token.c_str(), nullptr);
    EXPECT_EQ(expected, labels[0].x);
    // EXPECT_EQ takes -0.0 and 0.0 for equal, so the sign of "-0" needs a check of its own.
    EXPECT_EQ(std::signbit(expected), std::signbit(labels[0].x));
  }
}

// The reader is chosen by this probe before anything is converted, so it
// must agree with the full extraction on which files carry pin positions.
TEST(HasPositionedPins, AgreesWithTheExtraction) {
  // The cases hold no expected answer: each text goes through both functions, and only their
  // agreement is tested.
  const std::pair<const char*, std::string> cases[] = {
      {"positioned", symbol("R1", {{"1", 0, 0}})},
      {"power symbol only", symbol("#PWR1", {{"1", 0, 0}})},
      {"no reference", "  (symbol (lib_id \"x\") (pin \"1\" (at 0 0 0)))\n"},
      {"KiCad's own form",
       "  (symbol (lib_id \"x\") (property \"Reference\" \"R1\")"
       " (pin \"1\" (uuid 0)))\n"},
      {"after a symbol without pins",
       symbol("R1", {}) + symbol("R2", {{"1", 0, 0}})},
      {"bad number", symbol("R1", {}) +
                         "  (symbol (lib_id \"a\") (property \"Reference\" "
                         "\"R2\") (pin \"1\" (at 1.2.3 4)))\n"},
      {"unbalanced",
       "  (symbol (lib_id \"x\") (property \"Reference\" "
       "\"R1\") (pin \"1\" (at 0 0 0)\n"}};
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    const std::string text = "(kicad_sch\n" + body + ")\n";
    bool extracted = false;
    try {
      for (const auto& s : _extract_symbols(text))
        extracted = extracted || !s.pins.empty();
    } catch (const NumberConversionError&) {
      extracted = true;  // only a pin that was found can fail
    }
    EXPECT_EQ(extracted, _has_positioned_pins(text));
  }
}

TEST(ParseKicadSch, EndsTheSymbolScanAtAnUnbalancedBlock) {
  // The label at (0, 1) reaches all three pins, at distances 1, 0 and 1, so the net shows which
  // part each pin was given to: the one at (0, 2) is listed under R2, and R3 does not appear.
  const auto result =
      parse(symbol("R1", {{"1", 0, 0}}) +
            "  (symbol (lib_id \"x\") (property \"Reference\" \"R2\")"
            " (pin \"1\" (at 0 1 0))\n" +
            symbol("R3", {{"1", 0, 2}}) + label("N", 0, 1));
  // R2's block runs to the end of the text and takes R3's pin with it.
  ASSERT_EQ(1u, result.nets.size());
  EXPECT_EQ((Pins{{"R1", "1"}, {"R2", "1"}, {"R2", "1"}}), result.nets[0].pins);
}

TEST(ParseNetlist, ReadsThePowerRegulatorSheet) {
  const auto result =
      parse_netlist(shared_fixtures() / "kicad" / "power_regulator.kicad_sch");
  // EN lists R1 pin 2 twice yet yields one connection. LED_K has a single pin, so it stays among
  // the nets without a connection.
  EXPECT_EQ((std::vector<Net>{
                {"VIN_5V", {{"U1", "1"}, {"R1", "1"}, {"C1", "1"}}},
                {"EN", {{"R1", "2"}, {"R1", "2"}, {"U1", "3"}}},
                {"GND", {{"U1", "2"}, {"D1", "1"}}},
                {"+3V3", {{"C2", "1"}, {"U1", "5"}}},
                {"LED_A", {{"R2", "2"}, {"D1", "2"}}},
                {"LED_K", {{"D1", "1"}}},
            }),
            result.nets);
  // U1 and R1 share two nets, and each connection puts first the part that appears first on that
  // net: U1 on VIN_5V, R1 on EN.
  EXPECT_EQ((std::vector<Connection>{{"U1", "R1", "VIN_5V", "1", "1"},
                                     {"U1", "C1", "VIN_5V", "1", "1"},
                                     {"R1", "C1", "VIN_5V", "1", "1"},
                                     {"R1", "U1", "EN", "2", "3"},
                                     {"U1", "D1", "GND", "2", "1"},
                                     {"C2", "U1", "+3V3", "1", "5"},
                                     {"R2", "D1", "LED_A", "2", "2"}}),
            result.connections);
  // The adjacency works in both directions and, being made of sets, holds R1 once for U1 although
  // two connections join them.
  const auto adjacency = get_connected_refs(result.connections);
  EXPECT_EQ((std::set<std::string>{"R1", "C1", "D1", "C2"}),
            adjacency.at("U1"));
  EXPECT_EQ((std::set<std::string>{"U1", "R2"}), adjacency.at("D1"));
  EXPECT_EQ((std::set<std::string>{"D1"}), adjacency.at("R2"));
}

TEST(ParseNetlist, ReadsTheOddlyWrittenRootSheet) {
  const auto text = util::read_file(shared_fixtures() / "kicad" /
                                    "power_input_odd_format.kicad_sch");
  std::vector<std::string> references;
  for (const auto& s : _extract_symbols(text))
    references.push_back(s.reference);
  EXPECT_EQ((std::vector<std::string>{"J1", "F1", "C3", "R3", "C4"}),
            references);
  const auto result = _parse_kicad_sch(text);
  EXPECT_EQ((std::vector<Net>{{"VBUS", {{"J1", "1"}, {"F1", "1"}}},
                              {"VIN_5V", {{"F1", "2"}, {"C3", "1"}}},
                              {"GND", {{"J1", "2"}, {"C3", "2"}, {"C4", "2"}}},
                              {"+3V3", {{"C4", "1"}}}}),
            result.nets);
  EXPECT_EQ((std::vector<Connection>{{"J1", "F1", "VBUS", "1", "1"},
                                     {"F1", "C3", "VIN_5V", "2", "1"},
                                     {"J1", "C3", "GND", "2", "2"},
                                     {"J1", "C4", "GND", "2", "2"},
                                     {"C3", "C4", "GND", "2", "2"}}),
            result.connections);
}

TEST(ParseNetlist, FindsNoNetsInKicadsOwnLayout) {
  const auto text = util::read_file(shared_fixtures() / "kicad" /
                                    "kicad6_native_root.kicad_sch");
  const auto symbols = _extract_symbols(text);
  ASSERT_EQ(3u, symbols.size());
  // Pins without a position leave nothing to measure a distance from, so symbols and labels are
  // found but cannot be joined.
  for (const auto& s : symbols) EXPECT_TRUE(s.pins.empty()) << s.reference;
  const auto labels = _extract_net_labels(text);
  ASSERT_EQ(2u, labels.size());
  EXPECT_EQ("VIN_5V", labels[0].name);
  EXPECT_EQ("VOUT", labels[1].name);
  EXPECT_EQ(Netlist{}, _parse_kicad_sch(text));
}

TEST(ParseNetlist, ReadsTheDemoProjectSchematic) {
  const auto result =
      parse_netlist(std::filesystem::path(TARVEN_SOURCE_DIR) / "examples" /
                    "demo-project" / "sensor_node.kicad_sch");
  EXPECT_EQ(18u, result.nets.size());
  ASSERT_EQ(37u, result.connections.size());
  EXPECT_EQ((Connection{"U2", "R4", "LED_DRV", "12", "1"}),
            result.connections[35]);
}

TEST(ParseNetlist, ReadsFilesThatAreNotUtf8AsLatin1) {
  // The byte 0xE9 followed by a quote is not valid UTF-8, so the text is read as Latin-1, where
  // that byte is é; the name comes out as UTF-8, with two bytes for that letter.
  TempDir dir;
  const auto path =
      dir.write("latin1.kicad_sch", "(kicad_sch (label \"R\xE9\" (at 0 0 0))" +
                                        symbol("R1", {{"1", 0, 0}}) + ")");
  EXPECT_EQ("Ré", parse_netlist(path).nets.at(0).name);
  expect_error<FileNotFoundError>(
      [&] { parse_netlist(dir.path() / "none.kicad_sch"); },
      "File not found: " + (dir.path() / "none.kicad_sch").string());
}

// Every schematic of Debian's kicad-demos package parses, or fails only on a
// number token that really is malformed.
TEST(ParseNetlist, ReadsEveryKicadDemo) {
  const std::filesystem::path demos = "/usr/share/kicad/demos";
  if (!std::filesystem::exists(demos))
    GTEST_SKIP() << "kicad-demos is not installed";
  // The grammar a well-formed coordinate follows: sign, digits, point.
  const auto is_decimal = [](std::string token) {
    if (!token.empty() && (token[0] == '+' || token[0] == '-'))
      token.erase(0, 1);
    // For 1.2.3 the first point is at 1, the search from 2 finds another at 3, and the token
    // counts as malformed. A lone "-" is left without digits and fails the first condition.
    const auto point = token.find('.');
    const std::string digits =
        token.substr(0, point) +
        (point == std::string::npos ? "" : token.substr(point + 1));
    return !digits.empty() &&
           token.find('.', point == std::string::npos ? 0 : point + 1) ==
               std::string::npos &&
           digits.find_first_not_of("0123456789") == std::string::npos;
  };
  const std::string prefix = "Invalid number '";
  int files = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(demos)) {
    if (entry.path().extension() != ".kicad_sch") continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    try {
      const auto result = parse_netlist(entry.path());
      for (const auto& net : result.nets) EXPECT_FALSE(net.pins.empty());
    } catch (const NumberConversionError& e) {
      // The token is cut out between the quote that ends the prefix and the next one. If it
      // follows the grammar, the reader refused a good number. Exceptions of other types are not
      // caught and fail the test.
      const std::string message = e.what();
      ASSERT_TRUE(message.starts_with(prefix)) << message;
      const std::string token = message.substr(
          prefix.size(), message.find('\'', prefix.size()) - prefix.size());
      EXPECT_FALSE(is_decimal(token)) << message;
    }
  }
  // Keeps the test from passing on a folder that exists but holds hardly any schematic.
  EXPECT_GT(files, 10);
}

// Random schematics on a coarse lattice put many pins at exactly 2.54 from
// a label, and on cell boundaries, in every direction.
// The limit counts distinct parts (a part with two pins on a net is one);
// a net over it stays among the nets, unpaired, in net order.
TEST(ConnectNets, PairsOnlyNetsWithinTheLimit) {
  using models::UnpairedNet;
  // Distinct parts are 3 for GND, where R1 counts once, 2 for VCC and 4 for BUS, so pairing them
  // all gives 3 + 1 + 6 = 10 connections.
  const std::vector<Net> nets = {
      {"GND", {{"R1", "1"}, {"R2", "1"}, {"R1", "2"}, {"U1", "4"}}},
      {"VCC", {{"R1", "3"}, {"U1", "8"}}},
      {"BUS", {{"A", "1"}, {"B", "1"}, {"C", "1"}, {"D", "1"}}}};
  struct Case {
    std::size_t limit;
    std::size_t connections;
    std::vector<UnpairedNet> unpaired;
  };
  // A limit of 0 means no limit. A net exactly at the limit is still paired: 4 keeps all 10
  // connections, while 3 drops only BUS and leaves 3 + 1 = 4. An UnpairedNet carries the number of
  // distinct parts, not of pins.
  const Case cases[] = {{0, 10, {}},
                        {4, 10, {}},
                        {3, 4, {{"BUS", 4}}},
                        {2, 1, {{"GND", 3}, {"BUS", 4}}},
                        {1, 0, {{"GND", 3}, {"VCC", 2}, {"BUS", 4}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const Netlist result = _connect_nets(nets, c.limit);
    EXPECT_EQ(nets, result.nets);
    EXPECT_EQ(c.connections, result.connections.size());
    EXPECT_EQ(c.unpaired, result.unpaired_nets);
  }
  EXPECT_EQ((Connection{"R1", "R2", "GND", "1", "1"}),
            _connect_nets(nets, 3).connections[0]);
}

TEST(BuildNetsAndConnections, GridGivesTheResultOfTheFullScan) {
  std::mt19937 random(20261220);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const int span = 2 + round;
    std::uniform_int_distribution<int> lattice(-span, span);
    std::uniform_int_distribution<int> choice(0, 5);
    // Labels stay on a lattice of 2.54 while the pins' spacing changes by round: 1.27 and 0.635
    // divide 2.54 evenly, whereas 2.5 and 2.6 fall just inside and outside the reach. Thirty
    // rounds use each step five times, over a span that grows and thins the points out.
    const double steps[] = {2.54, 1.27, 0.635, 1.8, 2.5, 2.6};
    const double step = steps[round % 6];
    std::vector<SchematicSymbol> symbols;
    for (int s = 0; s < 40; ++s) {
      // 40 symbols share 31 references, so U0 to U8 occur twice and such a part can bring its pins
      // in two separate symbols.
      SchematicSymbol symbol{.reference = "U" + std::to_string(s % 31)};
      // The bound is drawn again at every check, so the loop stops at the first draw not above p.
      // At p = 5 no draw from 0 to 5 exceeds it, which caps a symbol at five pins.
      for (int p = 0; p < choice(random); ++p) {
        symbol.pins.push_back({std::to_string(p + 1), lattice(random) * step,
                               lattice(random) * step});
      }
      symbols.push_back(std::move(symbol));
    }
    std::vector<NetLabel> labels;
    for (int l = 0; l < 60; ++l) {
      labels.push_back({"N" + std::to_string(choice(random)),
                        lattice(random) * 2.54, lattice(random) * 2.54});
    }
    EXPECT_EQ(_build_nets_and_connections_by_scan(symbols, labels),
              _build_nets_and_connections(symbols, labels));
  }
}

TEST(BuildNetsAndConnections, HandlesFarAndInfiniteCoordinates) {
  const std::vector<SchematicSymbol> symbols = {
      {"R1", {{"1", 1e300, 0}, {"2", HUGE_VAL, 0}, {"3", 1e6 + 1, 0}}}};
  const std::vector<NetLabel> labels = {{"FAR", 1e300, 0},
                                        {"INF", HUGE_VAL, 0},
                                        {"EDGE", 1e6 - 1, 0}};
  const auto expected = _build_nets_and_connections_by_scan(symbols, labels);
  // The two nets are FAR and EDGE, whose pins are 0 and 2 away. INF has none: infinity minus
  // infinity is NaN, which no distance check accepts. Stating the count keeps two empty results
  // from passing as agreement.
  ASSERT_EQ(2u, expected.nets.size());
  EXPECT_EQ(expected, _build_nets_and_connections(symbols, labels));
}

}  // namespace
}  // namespace tarven::adapters
