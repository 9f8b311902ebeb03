/*
 * Decides for each cell format in a styles part whether it shows a date. read_date_styles first
 * judges the part's own format codes with is_date_format_code and keeps the answers by id. It then
 * walks the cell formats in document order, so that a position in the result is a format's index,
 * and falls back on fixed id ranges where the part gives no code.
 */
#include "adapters/xlsx_styles.h"

#include <cctype>
#include <unordered_map>

#include <pugixml.hpp>

#include "adapters/xlsx_reader.h"
#include "adapters/xlsx_xml.h"
#include "adapters/xlsx_zip.h"

namespace tarven::adapters::xlsx::detail {
namespace {

bool is_builtin_date_format(long id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) ||
         (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

}  // namespace

bool is_date_format_code(std::string_view code) {
  std::string lower;
  for (char c : code)
    lower.push_back(
        static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "general") return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char c = lower[i];
    if (c == '"') {
      const auto close = lower.find('"', i + 1);
      if (close == std::string::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // The next character is literal, a width or a fill, so in "0_d" the d is passed over and the
      // code is no date.
      ++i;
    } else if (c == '[') {
      const auto close = lower.find(']', i + 1);
      if (close == std::string::npos) return false;
      // "[hh]:mm" is a time at once; "[red]0" is skipped to its bracket, or the d of red would
      // count as a day.
      const auto inside = std::string_view(lower).substr(i + 1, close - i - 1);
      if (!inside.empty() &&
          inside.find_first_not_of("hms") == std::string_view::npos) {
        return true;
      }
      i = close;
    } else if (c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 's') {
      return true;
    }
  }
  return false;
}

std::vector<bool> read_date_styles(const ZipArchive& zip,
                                   const std::string& part) {
  std::vector<bool> out;
  if (part.empty() || !zip.contains(part)) return out;
  std::string text = zip.read(part, MAX_SMALL_PART_BYTES);
  const auto doc = parse_document(part, text);
  const pugi::xml_node root = doc.document_element();
  std::unordered_map<long, bool> custom;
  for (pugi::xml_node f = child(child(root, "numFmts"), "numFmt"); f;
       f = f.next_sibling()) {
    if (local_name(f.name()) != "numFmt") continue;
    custom[f.attribute("numFmtId").as_llong(-1)] =
        is_date_format_code(f.attribute("formatCode").value());
  }
  for (pugi::xml_node xf = child(child(root, "cellXfs"), "xf"); xf;
       xf = xf.next_sibling()) {
    // Other nodes must add no entry, or later formats would shift to wrong indexes.
    if (local_name(xf.name()) != "xf") continue;
    const long id = static_cast<long>(xf.attribute("numFmtId").as_llong(0));
    const auto found = custom.find(id);
    // The part's own code wins: id 14 defined as "0.00" is no date.
    out.push_back(found != custom.end() ? found->second
                                        : is_builtin_date_format(id));
  }
  return out;
}

}  // namespace tarven::adapters::xlsx::detail
