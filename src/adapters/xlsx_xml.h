#pragma once

// The XML steps every workbook part shares: names without their namespace
// prefix, whole documents and runs of complete elements parsed in place.

#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace tarven::adapters::xlsx::detail {

inline constexpr unsigned XML_OPTIONS =
    pugi::parse_default | pugi::parse_ws_pcdata_single;

// "x:row" and "row" are both "row".
std::string_view local_name(const char* qualified);

// Whether a qualified element name has this local name; faster than
// comparing local_name, for the names read once a cell.
bool is_named(const char* qualified, std::string_view name);

// The first child element with this local name; an empty node when none.
pugi::xml_node child(pugi::xml_node node, std::string_view name);

// The attribute with this local name, whatever its prefix.
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view name);

[[noreturn]] void throw_xml_error(const std::string& part,
                                  const pugi::xml_parse_result& r);

// Parses a whole part where its text lies; text must outlive the document.
// Throws XlsxError for malformed XML and for a document without a root.
pugi::xml_document parse_document(const std::string& part, std::string& text);

// Parses a run of complete elements where it lies and hands each
// top-level element to on_element.
template <typename OnElement>
void parse_fragment_in_place(const std::string& part, char* data,
                             std::size_t size, OnElement&& on_element) {
  pugi::xml_document doc;
  const auto result = doc.load_buffer_inplace(
      data, size, XML_OPTIONS | pugi::parse_fragment, pugi::encoding_utf8);
  if (!result) throw_xml_error(part, result);
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) on_element(n);
  }
}

}  // namespace tarven::adapters::xlsx::detail
