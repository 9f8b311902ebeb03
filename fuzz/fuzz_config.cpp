// .tarven.yml text: any YAML, and text that is not YAML at all. Loading must
// give a configuration or one of the configuration errors.

#include <cstdint>

#include "config/loader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tarven;
  static const auto path = fuzz::scratch_dir() / ".tarven.yml";
  fuzz::write_bytes(path, fuzz::as_text(data, size));
  try {
    const config::Config cfg = config::load_config(path);
    // After loading the weight map always holds the nine checks.
    if (cfg.scoring.weights.size() != config::check_ids().size())
      __builtin_trap();
  } catch (const Error&) {
  }
  return 0;
}
