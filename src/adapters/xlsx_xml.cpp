/*
 * Finds XML names regardless of their namespace prefix and parses whole parts with pugixml. child
 * and attribute compare through local_name, as does is_named when its direct comparison fails;
 * parse failures become an XlsxError that names the part.
 */
#include "adapters/xlsx_xml.h"

#include <cstring>

#include "adapters/xlsx_reader.h"

namespace tarven::adapters::xlsx::detail {

std::string_view local_name(const char* qualified) {
  std::string_view name(qualified);
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_named(const char* qualified, std::string_view name) {
  std::size_t i = 0;
  while (i < name.size() && qualified[i] == name[i]) ++i;
  // For "x:c" and "c" the loop stops at once and the prefix path below finds the match; "row"
  // against "r" fails here, since the name goes on.
  if (i == name.size() && qualified[i] == '\0') return true;
  return std::strchr(qualified, ':') != nullptr && local_name(qualified) == name;
}

pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == name)
      return c;
  }
  return {};
}

pugi::xml_attribute attribute(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a;
       a = a.next_attribute()) {
    if (local_name(a.name()) == name) return a;
  }
  return {};
}

void throw_xml_error(const std::string& part, const pugi::xml_parse_result& r) {
  throw XlsxError("XML error in " + part + ": " + r.description());
}

pugi::xml_document parse_document(const std::string& part, std::string& text) {
  // pugixml skips a document type declaration and never expands the
  // entities it declares, so a hostile DTD has no effect here.
  pugi::xml_document doc;
  // Parsing in place overwrites text and leaves nodes pointing into it, so text must not be
  // changed or reused while the document lives.
  const auto result = doc.load_buffer_inplace(text.data(), text.size(),
                                              XML_OPTIONS, pugi::encoding_auto);
  if (!result) throw_xml_error(part, result);
  if (!doc.document_element())
    throw XlsxError("XML error in " + part + ": no root element");
  return doc;
}

}  // namespace tarven::adapters::xlsx::detail
