// Audit log files as a crash, an editor or a tampering hand may leave them:
// torn last lines, edited events, lines that are not JSON. Reading skips what
// is no event, verifying reports instead of throwing, and the next append
// must still chain onto a log that verifies from that append on.

#include <cstdint>

#include "fuzz_support.h"
#include "governance/audit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tarven;
  const auto root = fuzz::fresh_dir("project");
  governance::AuditLogger logger(root);
  fuzz::write_bytes(logger.audit_path(), fuzz::as_text(data, size));

  const auto before = logger.read_all();
  logger.verify_chain();
  logger.get_events_for_actor("api");
  const governance::AuditEvent added =
      logger.log("fuzz.append", "fuzz", Json{{"n", size}});
  const auto after = logger.read_all();
  if (after.empty() || after.back() != added) __builtin_trap();
  // The appended event continues the chain of the last readable event, or
  // starts a new segment.
  if (added.seq != 1 && added.prev_hash.empty()) __builtin_trap();
  logger.verify_chain();
  return 0;
}
