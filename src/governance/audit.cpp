#include "governance/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "util/atomic_file.h"
#include "util/decode.h"
#include "util/file.h"
#include "util/hash.h"
#include "util/json_io.h"
#include "util/log.h"
#include "util/state_folder.h"
#include "util/state_lock.h"
#include "util/text.h"

namespace tarven::governance {
namespace fs = std::filesystem;

namespace {

const util::Logger& logger() {
  static const util::Logger log = util::get_logger("tarven.governance.audit");
  return log;
}

std::string text_form(const Json& value) {
  return value.is_string() ? value.get<std::string>()
                           : util::render_compact(value);
}

bool is_ascii_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Trims Unicode white space; ICU is only asked when a line begins or ends
// with a non-ASCII byte, which keeps reading long logs cheap.
std::string trimmed(std::string_view line) {
  while (!line.empty() && is_ascii_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_ascii_space(line.back())) line.remove_suffix(1);
  if (line.empty()) return {};
  const auto front = static_cast<unsigned char>(line.front());
  const auto back = static_cast<unsigned char>(line.back());
  if (front < 0x80 && back < 0x80) return std::string(line);
  return util::trim(line);
}

// The event of a parsed line. With a mutable document the context is moved
// out of it instead of copied (reading long logs).
template <typename Document>
AuditEvent event_from(Document& data, const util::Clock& clock) {
  if (!data.is_object()) throw AuditEntryError("entry is not a JSON object");
  for (const char* key : {"seq", "action", "actor"}) {
    if (!data.contains(key)) {
      throw AuditEntryError(std::string("missing key '") + key + "'");
    }
  }
  const Json& seq = data.at("seq");
  if (!seq.is_number_integer() && !seq.is_number_unsigned()) {
    throw AuditEntryError("'seq' is not a whole number");
  }
  std::optional<std::string> timestamp;
  if (auto it = data.find("timestamp"); it != data.end() && !it->is_null()) {
    timestamp = text_form(*it);
  }
  auto context = data.find("context");
  auto prev_hash = data.find("prev_hash");
  return AuditEvent(
      seq.template get<long long>(), text_form(data.at("action")),
      text_form(data.at("actor")),
      context == data.end() ? Json::object() : Json(std::move(*context)),
      prev_hash == data.end() || prev_hash->is_null() ? ""
                                                      : text_form(*prev_hash),
      timestamp, clock);
}

// The event of one non-blank line; throws with the words of the warning.
AuditEvent parse_line(std::string_view line, const util::Clock& clock) {
  if (!util::is_valid_utf8(line)) {
    throw AuditEntryError("line is not valid UTF-8");
  }
  Json parsed = util::parse_json(trimmed(line));
  return event_from(parsed, clock);
}

bool is_blank(std::string_view line) {
  return util::is_valid_utf8(line) && trimmed(line).empty();
}

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path,
                             std::error_code(errno, std::generic_category()));
}

// One write of the whole line, so a reader never sees half an event.
// Never through a symbolic link (the lines would land in whatever file it
// names) and never into a named pipe or device.
void append_line(const fs::path& path, const std::string& line) {
  const int fd = ::open(
      path.c_str(),
      O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0 && errno == ELOOP)
    throw fs::filesystem_error("cannot open audit log", path,
                               util::FileRefusal::SYMBOLIC_LINK);
  if (fd < 0) throw_errno("cannot open audit log", path);
  struct stat kind {};
  if (::fstat(fd, &kind) == 0) {
    if (const std::error_code refusal = util::refusal_for_mode(kind.st_mode)) {
      ::close(fd);
      throw fs::filesystem_error("cannot open audit log", path, refusal);
    }
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  // A line torn by an earlier failure keeps its own line: glued to it, the
  // new event would be unreadable too.
  struct stat info {};
  std::string text = line;
  char last = '\n';
  const bool sized = ::fstat(fd, &info) == 0;
  if (sized && info.st_size > 0 &&
      ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
    text.insert(text.begin(), '\n');
  if (const int error = util::write_all(fd, text)) {
    // Best effort: a full disk leaves no half line behind when the file
    // can be cut back; if not, the next append starts a fresh line.
    if (sized) (void)::ftruncate(fd, info.st_size);
    ::close(fd);
    errno = error;
    throw_errno("cannot write audit log", path);
  }
  if (::close(fd) != 0) throw_errno("cannot close audit log", path);
}

// Reads [offset, offset + size) of an open file; false on a read error.
bool read_range(int fd, off_t offset, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done,
                              offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The last line of the file that is not blank, found by reading backwards
// in blocks of up to 64 KiB; nothing for an empty or all-blank file or on a read error.
std::optional<std::string> last_non_blank_line(const fs::path& path) {
  int fd = -1;
  try {
    fd = util::open_regular_file(path, util::Links::REFUSE);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;  // The append that follows reports what is wrong.
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // The last line is usually short: start small, grow for long lines.
  off_t block_size = 4 * 1024;
  constexpr off_t MAX_BLOCK = 64 * 1024;
  off_t line_end = info.st_size;  // exclusive end of the line being sought
  off_t pos = info.st_size;       // everything from pos on has been scanned
  std::string block;
  std::string line;
  std::optional<std::string> found;
  bool failed = false;
  while (!found && !failed && line_end > 0) {
    const off_t start = std::max<off_t>(0, pos - block_size);
    block_size = std::min(block_size * 2, MAX_BLOCK);
    if (!read_range(fd, start, static_cast<std::size_t>(pos - start), block)) {
      failed = true;
      break;
    }
    // Line starts inside this block, scanning from its end; a line that
    // starts at offset 0 is handled once the first block has been read.
    for (off_t i = pos - start; i > 0 && !found && !failed; --i) {
      if (block[static_cast<std::size_t>(i - 1)] != '\n') continue;
      const off_t line_start = start + i;
      if (!read_range(fd, line_start,
                      static_cast<std::size_t>(line_end - line_start), line)) {
        failed = true;
      } else if (!is_blank(line)) {
        found = line;
      } else {
        line_end = line_start - 1;
      }
    }
    pos = start;
    if (pos == 0 && !found && !failed && line_end > 0) {
      if (!read_range(fd, 0, static_cast<std::size_t>(line_end), line)) {
        failed = true;
      } else if (!is_blank(line)) {
        found = line;
      }
      break;
    }
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return found;
}

}  // namespace

AuditEvent::AuditEvent(long long seq, std::string action, std::string actor,
                       Json context, std::string prev_hash,
                       std::optional<std::string> timestamp,
                       const util::Clock& clock)
    : seq(seq),
      timestamp(timestamp && !timestamp->empty() ? std::move(*timestamp)
                                                 : util::now_iso(clock)),
      action(std::move(action)),
      actor(std::move(actor)),
      context(std::move(context)),
      prev_hash(std::move(prev_hash)) {}

Json AuditEvent::to_dict() const {
  return Json{{"seq", seq},         {"timestamp", timestamp},
              {"action", action},   {"actor", actor},
              {"context", context}, {"prev_hash", prev_hash}};
}

// Rendered member by member with the compact renderer, which gives the same
// bytes as rendering to_dict() without copying the context first.
std::string AuditEvent::to_json() const {
  std::string out = "{\"seq\":" + std::to_string(seq);
  out += ",\"timestamp\":" + util::render_compact(Json(timestamp));
  out += ",\"action\":" + util::render_compact(Json(action));
  out += ",\"actor\":" + util::render_compact(Json(actor));
  out += ",\"context\":" + util::render_compact(context);
  out += ",\"prev_hash\":" + util::render_compact(Json(prev_hash));
  out += '}';
  return out;
}

std::string AuditEvent::compute_hash() const {
  return util::sha256_hex(to_json());
}

AuditEvent AuditEvent::from_dict(const Json& data, const util::Clock& clock) {
  return event_from(data, clock);
}

AuditLogger::AuditLogger(const fs::path& project_root, util::Clock clock)
    : project_root_(project_root),
      tarven_dir_(project_root / ".tarven"),
      audit_path_(tarven_dir_ / AUDIT_FILENAME),
      clock_(std::move(clock)) {}

AuditLogger::Tail AuditLogger::_load_tail() {
  if (tail_) return *tail_;
  Tail tail;
  // A file that is missing or cannot be read starts a new segment silently.
  if (const std::optional<std::string> line = last_non_blank_line(audit_path_)) {
    try {
      const AuditEvent last = parse_line(*line, clock_);
      tail = {.next_seq = last.seq + 1, .last_hash = last.compute_hash()};
    } catch (const std::exception&) {
      logger().warning("Corrupted audit tail, starting new chain segment");
    }
  }
  tail_ = tail;
  return tail;
}

AuditEvent AuditLogger::log(const std::string& action, const std::string& actor,
                            const Json& context) {
  try {
    util::require_state_folder(tarven_dir_);
    fs::create_directories(tarven_dir_);
    // Another process may have appended since the tail was cached.
    const util::StateLock lock(tarven_dir_);
    if (lock.generation() != tail_generation_) {
      tail_.reset();
      tail_generation_ = lock.generation();
    }
    const Tail tail = _load_tail();
    AuditEvent event(tail.next_seq, action, actor,
                     context.is_null() || context.empty() ? Json::object()
                                                          : context,
                     tail.last_hash, std::nullopt, clock_);
    {
      // Readers beside this check or action must not see half a line.
      const util::StateWriteLock writing(tarven_dir_);
      append_line(audit_path_, event.to_json() + "\n");
    }
    tail_ = Tail{.next_seq = event.seq + 1, .last_hash = event.compute_hash()};
    return event;
  } catch (const fs::filesystem_error& e) {
    logger().error(std::string("Failed to write audit log: ") + e.what());
    throw;
  }
}

std::vector<AuditEvent> AuditLogger::read_all() const {
  std::vector<AuditEvent> events;
  if (!fs::exists(audit_path_)) return events;
  std::string text;
  {
    const util::StateReadLock reading(tarven_dir_);
    text = util::read_file(audit_path_, util::Links::REFUSE);
  }
  std::size_t line_no = 0;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + begin, end - begin);
    ++line_no;
    begin = end + 1;
    if (is_blank(line)) continue;
    try {
      events.push_back(parse_line(line, clock_));
    } catch (const std::exception& e) {
      logger().warning("Skipping malformed audit entry at line " +
                       std::to_string(line_no) + ": " + e.what());
    }
  }
  return events;
}

ChainVerification AuditLogger::verify_chain() const {
  return verify_events(read_all());
}

Json AuditHead::to_dict() const { return Json{{"seq", seq}, {"hash", hash}}; }

std::optional<AuditHead> AuditHead::from_dict(const Json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto seq = data.find("seq");
  const auto hash = data.find("hash");
  if (seq == data.end() || hash == data.end() || !hash->is_string() ||
      !(seq->is_number_integer() || seq->is_number_unsigned()))
    return std::nullopt;
  const long long number = seq->get<long long>();
  if (number < 1) return std::nullopt;
  return AuditHead{.seq = number, .hash = hash->get<std::string>()};
}

AuditHead head_of(const AuditEvent& event) {
  return {.seq = event.seq, .hash = event.compute_hash()};
}

std::vector<std::string> check_recorded_heads(
    const std::vector<AuditEvent>& events,
    const std::vector<RecordedHead>& heads) {
  std::vector<std::string> errors;
  if (heads.empty()) return errors;
  // A log of several segments may hold one seq more than once; any event of
  // the recorded seq and hash keeps the head.
  std::unordered_map<long long, std::vector<std::string>> wanted;
  for (const RecordedHead& recorded : heads) wanted[recorded.head.seq];
  for (const AuditEvent& event : events)
    if (auto it = wanted.find(event.seq); it != wanted.end())
      it->second.push_back(event.compute_hash());
  for (const RecordedHead& recorded : heads) {
    const std::vector<std::string>& found = wanted.at(recorded.head.seq);
    const std::string prefix =
        "Run " + recorded.recorded_by +
        ": audit event seq=" + std::to_string(recorded.head.seq);
    if (found.empty()) {
      errors.push_back(
          prefix +
          " recorded at its filing is missing (events were cut off "
          "the log)");
    } else if (std::find(found.begin(), found.end(), recorded.head.hash) ==
               found.end()) {
      errors.push_back(prefix +
                       " is not the one recorded at its filing (expected " +
                       util::truncate_chars(recorded.head.hash, 16) +
                       "..., got " + found.front().substr(0, 16) + "...)");
    }
  }
  return errors;
}

ChainVerification verify_events(const std::vector<AuditEvent>& events) {
  ChainVerification result;
  if (events.empty()) return result;
  if (!events.front().prev_hash.empty()) {
    result.errors.push_back("Event seq=" + std::to_string(events.front().seq) +
                            ": first event should have empty prev_hash");
  }
  std::string previous_hash = events.front().compute_hash();
  for (std::size_t i = 1; i < events.size(); ++i) {
    const AuditEvent& event = events[i];
    if (event.prev_hash != previous_hash) {
      result.errors.push_back(
          "Event seq=" + std::to_string(event.seq) +
          ": prev_hash mismatch (expected " + previous_hash.substr(0, 16) +
          "..., got " + util::truncate_chars(event.prev_hash, 16) + "...)");
    }
    previous_hash = event.compute_hash();
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    const long long expected = static_cast<long long>(i) + 1;
    if (events[i].seq != expected) {
      result.errors.push_back("Event at position " + std::to_string(i) +
                              ": seq=" + std::to_string(events[i].seq) +
                              ", expected " + std::to_string(expected));
    }
  }
  result.valid = result.errors.empty();
  return result;
}

std::vector<AuditEvent> AuditLogger::get_events_for_actor(
    const std::string& actor) const {
  std::vector<AuditEvent> events = read_all();
  std::erase_if(events, [&](const AuditEvent& e) { return e.actor != actor; });
  return events;
}

std::vector<AuditEvent> AuditLogger::get_events_for_action(
    const std::string& action) const {
  std::vector<AuditEvent> events = read_all();
  std::erase_if(events, [&](const AuditEvent& e) { return e.action != action; });
  return events;
}

}  // namespace tarven::governance
