// Stored JSON compacted in place against the library's own parse and
// render: whatever the parser refuses must be refused, and whatever the
// pass accepts must come out byte for byte as rendering the document does,
// with the top-level members where the listing says.

#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/json_compact.h"
#include "util/json_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tarven;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Json parsed = Json::parse(input, nullptr, false);
  std::string text = input;
  std::vector<util::CompactMember> members;
  if (!util::compact_json_in_place(text, &members)) return 0;
  if (parsed.is_discarded() || text != util::render_compact(parsed))
    __builtin_trap();
  if (parsed.is_object()) {
    if (members.size() != parsed.size()) __builtin_trap();
    std::size_t i = 0;
    for (const auto& [key, value] : parsed.items()) {
      const util::CompactMember& m = members[i++];
      if (m.value(text) != util::render_compact(value)) __builtin_trap();
      if (Json::parse("\"" + std::string(m.key(text)) + "\"") != key)
        __builtin_trap();
    }
  } else if (!members.empty()) {
    __builtin_trap();
  }
  return 0;
}
