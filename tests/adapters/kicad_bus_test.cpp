/*
 * Checks how a bus label is turned into the net names it carries. A table pairs each label with
 * its members in the order written, or with nullopt where the text cannot be expanded, and one
 * alias map serves all its rows.
 */
#include "adapters/kicad_bus.h"

#include <gtest/gtest.h>

namespace tarven::adapters {
namespace {

using Members = std::optional<std::vector<std::string>>;

TEST(ExpandBus, NamesMembersAsKicadDoes) {
  const BusAliases aliases = {{"SPI0", {"IO20_POCI", "IO21_~{CS}"}},
                              {"NEST", {"SPI0", "D[1..0]"}},
                              {"LOOP", {"LOOP"}}};
  struct Case {
    const char* name;
    Members members;
  };
  const Case cases[] = {
      {"A[0..2]", std::vector<std::string>{"A0", "A1", "A2"}},
      {"A[2..0]", std::vector<std::string>{"A2", "A1", "A0"}},
      {"USB{D+ D-}", std::vector<std::string>{"USB.D+", "USB.D-"}},
      {"{SPI0}", std::vector<std::string>{"IO20_POCI", "IO21_~{CS}"}},
      {"X{SPI0}", std::vector<std::string>{"X.IO20_POCI", "X.IO21_~{CS}"}},
      {"{NEST CLK}",
       std::vector<std::string>{"IO20_POCI", "IO21_~{CS}", "D1", "D0", "CLK"}},
      {"P{D[0..1] CLK}", std::vector<std::string>{"P.D0", "P.D1", "P.CLK"}},
      {"{I^{2}C0}", std::nullopt},  // an alias that is not defined
      {"{LOOP}", std::nullopt},     // an alias that names itself
      // Markup and escapes are text, not groups.
      {"~{RESET}", std::nullopt},
      {"RXER{slash}INTR", std::nullopt},
      {"A{B}C", std::nullopt},
      {"A[0..x]", std::nullopt},
      {"A[0..100000]", std::nullopt},
      {"GND", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.members, expand_bus(c.name, aliases));
  }
  // Aliases of aliases that multiply beyond any real bus.
  BusAliases wide;
  // Nine aliases, A to I, each name the next letter eight times, so {A} would stand for 8^9 =
  // 134217728 members. J is no alias and ends the chain, so it is size and not a loop that is
  // refused.
  for (char c = 'A'; c < 'J'; ++c) {
    const std::string next(1, static_cast<char>(c + 1));
    wide[std::string(1, c)] = {next, next, next, next, next, next, next, next};
  }
  EXPECT_EQ(std::nullopt, expand_bus("{A}", wide));
  // The form alone decides here: the same label gives nullopt above.
  EXPECT_TRUE(is_bus_name("{I^{2}C0}"));
  EXPECT_FALSE(is_bus_name("I^{2}C0"));
}

}  // namespace
}  // namespace tarven::adapters
