#pragma once

// The project's audit log, .tarven/audit.jsonl: one compact JSON event per
// line, each carrying a running sequence number and the SHA-256 of the event
// before it, so that an edit, deletion or reordering of earlier lines shows
// when the chain is verified. The file only ever grows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/errors.h"
#include "util/json.h"
#include "util/time.h"

namespace tarven::governance {

inline constexpr const char* AUDIT_FILENAME = "audit.jsonl";

// A parsed line that is not an event: not an object, a missing "seq",
// "action" or "actor", or a "seq" that is not a whole number.
struct AuditEntryError : Error {
  using Error::Error;
};

struct AuditEvent {
  long long seq = 0;
  std::string timestamp;
  std::string action;
  std::string actor;
  Json context = Json::object();
  std::string prev_hash;

  AuditEvent() = default;
  // An absent or empty timestamp becomes the clock's current time.
  AuditEvent(long long seq, std::string action, std::string actor,
             Json context = Json::object(), std::string prev_hash = "",
             std::optional<std::string> timestamp = {},
             const util::Clock& clock = util::system_clock());

  // The six fields in written order.
  Json to_dict() const;
  // The line written and the text hashed: no white space, non-ASCII as
  // UTF-8, no line end.
  std::string to_json() const;
  // SHA-256 of to_json(), including this event's own prev_hash.
  std::string compute_hash() const;

  // Keys other than the six are ignored; "context" defaults to {},
  // "prev_hash" to "", a missing, null or empty "timestamp" to the time of
  // reading. Throws AuditEntryError.
  static AuditEvent from_dict(const Json& data,
                              const util::Clock& clock = util::system_clock());

  bool operator==(const AuditEvent&) const = default;
};

// The log's last event at one moment. A filed run keeps the head of its
// filing, so that events cut off the end of the log, or a log written anew
// and chained again from the start, show when the chain is verified.
struct AuditHead {
  long long seq = 0;
  std::string hash;

  // {"seq": ..., "hash": ...}
  Json to_dict() const;
  // Nothing unless data is an object with a whole-number "seq" of at least 1
  // and a text "hash" (stored forms from before heads were kept have none).
  static std::optional<AuditHead> from_dict(const Json& data);
  bool operator==(const AuditHead&) const = default;
};

AuditHead head_of(const AuditEvent& event);

// A recorded head and what recorded it (a run id).
struct RecordedHead {
  std::string recorded_by;
  AuditHead head;
};

struct ChainVerification {
  bool valid = true;
  // The first-event error, then every hash mismatch, then every sequence
  // error.
  std::vector<std::string> errors;
};

// The chain checks of verify_chain over events already read.
ChainVerification verify_events(const std::vector<AuditEvent>& events);

// One error for each recorded head that the events no longer hold, in the
// order of heads: "Run {id}: audit event seq={seq} recorded at its filing is
// missing (events were cut off the log)" when no event has that seq, else
// "Run {id}: audit event seq={seq} is not the one recorded at its filing
// (expected {16 digits}..., got {16 digits}...)".
std::vector<std::string> check_recorded_heads(
    const std::vector<AuditEvent>& events,
    const std::vector<RecordedHead>& heads);

// Writer and reader of one project's audit log. Each append holds the state
// folder's lock; the tail cache is trusted only within one holding of it.
class AuditLogger {
 public:
  // Touches nothing on disk.
  explicit AuditLogger(const std::filesystem::path& project_root,
                       util::Clock clock = util::system_clock());

  const std::filesystem::path& project_root() const { return project_root_; }
  const std::filesystem::path& tarven_dir() const { return tarven_dir_; }
  const std::filesystem::path& audit_path() const { return audit_path_; }

  // Appends one event chained to the last one and returns it. After a tail
  // that cannot be used a new segment starts (seq 1, empty prev_hash).
  // Throws std::filesystem::filesystem_error when the append fails; the
  // cached tail then stays where it was.
  AuditEvent log(const std::string& action, const std::string& actor,
                 const Json& context = Json::object());

  // Every readable event in file order; malformed lines are skipped with a
  // warning naming their line number. Nothing is created.
  std::vector<AuditEvent> read_all() const;

  // Reports a broken chain; never throws for one.
  ChainVerification verify_chain() const;

  // Exact, case-sensitive matches, in file order.
  std::vector<AuditEvent> get_events_for_actor(const std::string& actor) const;
  std::vector<AuditEvent> get_events_for_action(const std::string& action) const;

 private:
  struct Tail {
    long long next_seq = 1;
    std::string last_hash;
  };
  // Reads only the end of the file, so appending costs the same however
  // long the log has grown.
  Tail _load_tail();

  std::filesystem::path project_root_;
  std::filesystem::path tarven_dir_;
  std::filesystem::path audit_path_;
  util::Clock clock_;
  std::optional<Tail> tail_;
  // The state lock under which tail_ was read; under another one it is stale.
  std::uint64_t tail_generation_ = 0;
};

}  // namespace tarven::governance
