/*
 * Turns three KiCad formats, the S-expression netlist export, the XML export and the board file,
 * into one list of nets whose pins pair a component reference with a pin or pad name. Each parser
 * checks the root element first and throws NetlistParseError when it is another kind of file. It
 * then gathers the nets in file order and hands them to _connect_nets together with
 * max_net_components, which builds the result.
 */
#include "adapters/kicad_netlist.h"

#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "adapters/sexpr.h"

namespace tarven::adapters {
namespace {

using models::Net;
using sexpr::Node;

// A missing child and a child without a value both give an empty string, so callers cannot tell
// them apart.
std::string child_text(const Node& node, std::string_view name) {
  const Node* c = node.child(name);
  if (!c) return {};
  return std::string(c->text(1).value_or(""));
}

// Reference of a footprint: KiCad 6 and 7 write fp_text reference, KiCad 8
// a Reference property; older boards call the footprint a module.
std::string footprint_reference(const Node& footprint) {
  // The first reference text decides even when it is empty; the property is looked at only when no
  // such fp_text exists.
  for (const Node* t : footprint.children("fp_text"))
    if (t->text(1) == "reference") return std::string(t->text(2).value_or(""));
  for (const Node* p : footprint.children("property"))
    if (p->text(1) == "Reference") return std::string(p->text(2).value_or(""));
  return {};
}

// Net names by code from the board's net table, for pads that give only
// the code.
std::unordered_map<std::string, std::string> board_net_names(const Node& board) {
  std::unordered_map<std::string, std::string> names;
  // A code listed twice keeps its last name.
  for (const Node* n : board.children("net"))
    names[std::string(n->text(1).value_or(""))] =
        std::string(n->text(2).value_or(""));
  return names;
}

}  // namespace

Netlist _parse_kicad_netlist_export(std::string_view text,
                                    std::size_t max_net_components) {
  const sexpr::Document doc = sexpr::parse(text);
  const Node& root = doc.root();
  if (root.head() != "export")
    throw NetlistParseError("Not a KiCad netlist export");
  std::vector<Net> nets;
  if (const Node* list = root.child("nets")) {
    for (const Node* n : list->children("net")) {
      Net net{.name = child_text(*n, "name")};
      for (const Node* node : n->children("node")) {
        std::string ref = child_text(*node, "ref");
        // KiCad starts the references of power symbols and flags with "#"; they are not parts on
        // the board.
        if (ref.empty() || ref.starts_with("#")) continue;
        net.pins.emplace_back(std::move(ref), child_text(*node, "pin"));
      }
      // A net whose nodes were all skipped is still added, with no pins.
      nets.push_back(std::move(net));
    }
  }
  return _connect_nets(std::move(nets), max_net_components);
}

Netlist _parse_kicad_xml_netlist(std::string_view text,
                                 std::size_t max_net_components) {
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(text.data(), text.size());
  if (!parsed)
    throw NetlistParseError("Not a KiCad netlist export: XML error at byte " +
                            std::to_string(parsed.offset) + ": " +
                            parsed.description());
  const pugi::xml_node root = doc.child("export");
  if (!root) throw NetlistParseError("Not a KiCad netlist export");
  std::vector<Net> nets;
  // A missing nets element needs no check here: pugixml gives a null node, whose children are an
  // empty range.
  for (const pugi::xml_node n : root.child("nets").children("net")) {
    Net net{.name = n.attribute("name").value()};
    for (const pugi::xml_node node : n.children("node")) {
      std::string ref = node.attribute("ref").value();
      if (ref.empty() || ref.starts_with("#")) continue;
      net.pins.emplace_back(std::move(ref), node.attribute("pin").value());
    }
    nets.push_back(std::move(net));
  }
  return _connect_nets(std::move(nets), max_net_components);
}

Netlist _parse_kicad_pcb(std::string_view text, std::size_t max_net_components) {
  const sexpr::Document doc = sexpr::parse(text);
  const Node& root = doc.root();
  if (root.head() != "kicad_pcb") throw NetlistParseError("Not a KiCad board");
  const auto names = board_net_names(root);
  std::vector<Net> nets;
  std::unordered_map<std::string, std::size_t> by_code;
  for (const Node& footprint : root.items()) {
    if (footprint.head() != "footprint" && footprint.head() != "module")
      continue;
    const std::string reference = footprint_reference(footprint);
    if (reference.empty() || reference.starts_with("#")) continue;
    for (const Node* pad : footprint.children("pad")) {
      const Node* net = pad->child("net");
      if (!net) continue;
      const std::string code(net->text(1).value_or(""));
      // Code 0 is KiCad's "no net"; grouping by it would join all unconnected pads into one net.
      if (code.empty() || code == "0") continue;
      std::string name(net->text(2).value_or(""));
      // The name may stay empty if the table lacks the code too; the pads are still grouped, since
      // the code is the key.
      if (name.empty()) {
        const auto it = names.find(code);
        if (it != names.end()) name = it->second;
      }
      // With two nets gathered, the first pad of code "5" stores index 2 and adds the net there;
      // later pads of "5" find index 2 and keep the first pad's name. Indices stay valid when the
      // vector grows, as pointers would not.
      const auto [it, inserted] = by_code.try_emplace(code, nets.size());
      if (inserted) nets.push_back(Net{.name = name});
      nets[it->second].pins.emplace_back(
          reference, std::string(pad->text(1).value_or("")));
    }
  }
  return _connect_nets(std::move(nets), max_net_components);
}

}  // namespace tarven::adapters
