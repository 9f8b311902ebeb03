// BOM CSV bytes as a user's export might hold them: any encoding, any
// quoting, any line ends. The adapter must either give components or raise
// BomParseError.

#include <cstdint>

#include "adapters/bom.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tarven;
  static const auto path = fuzz::scratch_dir() / "bom.csv";
  fuzz::write_bytes(path, fuzz::as_text(data, size));
  try {
    const auto components = adapters::parse_bom(path);
    for (const auto& c : components) {
      // Every component the adapter keeps has its reference.
      if (c.reference.empty()) __builtin_trap();
    }
  } catch (const Error&) {
  }
  return 0;
}
