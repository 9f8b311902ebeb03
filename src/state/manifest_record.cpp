/*
 * Turns a manifest record into the bytes kept on disk and back, and rebuilds a manifest text from
 * a pending record. The bytes are a magic line, a line of the kind and ten numbers, the raw check
 * and tail, then a SHA-256 in hex over everything before it. Decoding tests that digest before it
 * reads a single field. Both directions share the order of the ten numbers, so a change to one
 * needs the same change in the other.
 */
#include "state/manifest_record.h"

#include <charconv>
#include <vector>

#include "util/hash.h"

namespace tarven::state {
namespace {

constexpr std::string_view MAGIC = "tarven manifest record 1\n";
constexpr std::size_t DIGEST_LINE = 64 + 1;

// Reads one decimal number and the blank or line break after it.
bool take_number(std::string_view& in, std::uint64_t& number) {
  // The test for the end comes before the look at *ptr, so a number that runs up to the end of the
  // input is refused without reading past it.
  const char* end = in.data() + in.size();
  auto [ptr, ec] = std::from_chars(in.data(), end, number);
  if (ec != std::errc() || ptr == end || (*ptr != ' ' && *ptr != '\n'))
    return false;
  in.remove_prefix(static_cast<std::size_t>(ptr - in.data()) + 1);
  return true;
}

}  // namespace

std::string encode_manifest_record(const ManifestRecord& r) {
  const util::FileIdentity& id = r.identity;
  std::string out(MAGIC);
  out += r.kind == ManifestRecord::Kind::PENDING ? "pending " : "written ";
  // Signed values go out as their unsigned image: -1 is written as 18446744073709551615, and the
  // cast in decoding restores it.
  for (const std::uint64_t n :
       {id.device, id.inode, static_cast<std::uint64_t>(id.size),
        static_cast<std::uint64_t>(id.mtime_ns),
        static_cast<std::uint64_t>(id.ctime_ns), r.runs_end.offset,
        static_cast<std::uint64_t>(r.runs_end.has_runs), r.offset,
        static_cast<std::uint64_t>(r.check.size()),
        static_cast<std::uint64_t>(r.tail.size())}) {
    out += std::to_string(n);
    out += ' ';
  }
  // The lengths on this line let check and tail hold arbitrary bytes, line breaks included.
  out.back() = '\n';
  out += r.check;
  out += r.tail;
  out += util::sha256_hex(out);
  out += '\n';
  return out;
}

std::optional<ManifestRecord> decode_manifest_record(std::string_view bytes) {
  if (bytes.size() < MAGIC.size() + DIGEST_LINE ||
      bytes.substr(0, MAGIC.size()) != MAGIC || bytes.back() != '\n')
    return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - DIGEST_LINE);
  if (util::sha256_hex(body) != bytes.substr(body.size(), 64))
    return std::nullopt;
  std::string_view in = body.substr(MAGIC.size());
  ManifestRecord r;
  if (in.starts_with("pending ")) {
    r.kind = ManifestRecord::Kind::PENDING;
  } else if (!in.starts_with("written ")) {
    return std::nullopt;
  }
  in.remove_prefix(8);
  std::uint64_t n[10];
  for (std::uint64_t& value : n)
    if (!take_number(in, value)) return std::nullopt;
  if (n[8] + n[9] != in.size() || n[6] > 1) return std::nullopt;
  r.identity = {.device = n[0],
                .inode = n[1],
                .size = static_cast<std::int64_t>(n[2]),
                .mtime_ns = static_cast<std::int64_t>(n[3]),
                .ctime_ns = static_cast<std::int64_t>(n[4])};
  r.runs_end = {.offset = n[5], .has_runs = n[6] == 1};
  r.offset = n[7];
  r.check = std::string(in.substr(0, n[8]));
  r.tail = std::string(in.substr(n[8]));
  return r;
}

std::optional<std::string> complete_manifest_text(
    const ManifestRecord& pending, const util::FileIdentity& identity,
    std::string_view text) {
  // The offset tests come first so that the subtraction cannot wrap. With offset 100 and a check
  // of 64 bytes, bytes 36 to 99 are compared.
  if (pending.kind != ManifestRecord::Kind::PENDING ||
      identity.device != pending.identity.device ||
      identity.inode != pending.identity.inode ||
      pending.offset > text.size() || pending.check.size() > pending.offset ||
      text.substr(pending.offset - pending.check.size(),
                  pending.check.size()) != pending.check)
    return std::nullopt;
  // Whatever the file holds from offset on is dropped, so an old, a half written and a finished
  // tail give the same result.
  std::string completed(text.substr(0, pending.offset));
  completed += pending.tail;
  return completed;
}

}  // namespace tarven::state
