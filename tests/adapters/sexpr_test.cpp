/*
 * Checks that the parser turns one S-expression into a tree whose lists can be walked in order,
 * searched by head and read by position, and that broken text is refused with a message naming the
 * fault. atoms() flattens one level of a list, so a single comparison covers its order and its
 * nested lists.
 */
#include "adapters/sexpr.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/netlist.h"
#include "support/temp_dir.h"

namespace tarven::adapters::sexpr {
namespace {

using tarven::testing::expect_error;

std::vector<std::string> atoms(const Node& list) {
  std::vector<std::string> out;
  for (const Node& item : list.items())
    out.push_back(item.is_list ? "(" + std::string(item.head()) + ")"
                               : std::string(item.atom));
  return out;
}

// The tree is one array: every walk must step over whole subtrees.
TEST(SexprParse, WalksNestedListsInOrder) {
  const std::string text =
      "(top (a 1 (deep (deeper x))) \"q\\\"x\\n\" (b) hide (a 2)) trailing";
  const Document doc = parse(text);
  const Node& root = doc.root();
  EXPECT_EQ("top", root.head());
  EXPECT_EQ(
      (std::vector<std::string>{"top", "(a)", "q\"x\n", "(b)", "hide", "(a)"}),
      atoms(root));
  EXPECT_EQ(6u, root.items().size());
  ASSERT_NE(nullptr, root.child("a"));
  // Positions count the head as item 0, so number(1) reads the 1 of (a 1 ...). child() returns the
  // first match among direct items only, which is why "deep" is not found from the root.
  EXPECT_EQ(1.0, root.child("a")->number(1));
  EXPECT_EQ("x", root.child("a")->child("deep")->child("deeper")->text(1));
  const auto both = root.children("a");
  ASSERT_EQ(2u, both.size());
  EXPECT_EQ("2", both[1]->text(1));
  EXPECT_EQ(nullptr, root.child("deep"));
  EXPECT_TRUE(root.has_atom("hide"));
  EXPECT_FALSE(root.has_atom("top"));  // the head is no flag
  EXPECT_EQ(std::nullopt, root.text(1));
  EXPECT_EQ(nullptr, root.item(6));
  EXPECT_EQ(1u, root.child("b")->items().size());
}

TEST(SexprParse, RefusesBrokenTexts) {
  // In the last case the outer parenthesis plus MAX_DEPTH more make one level too many, and this
  // is reported ahead of the missing closing ones.
  const std::pair<std::string, std::string> cases[] = {
      {"no list here", "No S-expression in KiCad file"},
      {"(a (b)", "Unbalanced parentheses in KiCad file"},
      {"(a \"open", "Unterminated quoted text in KiCad file"},
      {"(a\n\n" + std::string(MAX_DEPTH, '('),
       "KiCad file nested deeper than 256 levels at line 3"}};
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    expect_error<NetlistParseError>([&] { parse(text); }, message);
  }
}

}  // namespace
}  // namespace tarven::adapters::sexpr
