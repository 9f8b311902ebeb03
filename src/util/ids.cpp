/*
 * Makes identifiers for runs and yearly records, checks that an identifier can serve as a file
 * name, and lists the record files of a folder. Nothing is stored or reserved here: a new yearly
 * number depends only on the identifiers passed in, so two calls with the same list give the same
 * answer.
 */
#include "util/ids.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "util/hash.h"

namespace tarven::util {

std::string generate_run_id(TimePoint at) {
  const UtcParts p = utc_parts(at);
  char ts[32];
  std::snprintf(ts, sizeof ts, "%04d%02u%02u-%02d%02d%02d", p.year, p.month,
                p.day, p.hour, p.minute, p.second);
  const std::string stamp(ts);
  // The microsecond enters only through the digest, so runs within one second usually differ in
  // their last six digits, while the same microsecond always gives the same id.
  const std::string digest =
      sha256_hex(stamp + "-" + std::to_string(p.microsecond));
  return "run-" + stamp + "-" + digest.substr(0, 6);
}

std::string next_yearly_id(std::string_view letter, int year,
                           const std::vector<std::string>& existing_ids) {
  char year_text[16];
  std::snprintf(year_text, sizeof year_text, "%04d", year);
  const std::string prefix = std::string(letter) + "-" + year_text + "-";

  std::uint64_t highest = 0;
  for (const std::string& id : existing_ids) {
    // An id equal to the bare prefix has no number and is skipped too.
    if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string_view rest = std::string_view(id).substr(prefix.size());
    std::uint64_t number = 0;
    const auto [end, ec] =
        std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // Only plain digits count; a number too large to count is ignored too.
    if (ec != std::errc() || end != rest.data() + rest.size()) continue;
    if (number > highest) highest = number;
  }
  char number_text[32];
  // With 007 as the highest the result ends in 008, with none in 001; after 999 it widens to 1000,
  // so text order no longer follows number order.
  std::snprintf(number_text, sizeof number_text, "%03llu",
                static_cast<unsigned long long>(highest + 1));
  return prefix + number_text;
}

bool is_safe_record_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the view would end before that
  // character.
  return id.find_first_of(std::string_view("/\\\0", 3)) ==
         std::string_view::npos;
}

std::vector<std::filesystem::path> list_record_files(
    const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".json" && it->is_regular_file(ec))
      files.push_back(it->path());
  }
  // A directory is iterated in no specified order, so sorting makes the result repeatable.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) {
              return a.filename().string() < b.filename().string();
            });
  return files;
}

}  // namespace tarven::util
