#pragma once

// The wire forms of JSON and the one atomic writer of store files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/atomic_file.h"
#include "util/file.h"
#include "util/ids.h"
#include "util/json.h"

namespace tarven::util {

// 2-space indentation (or indent spaces), one member per line, ": " after
// keys, non-ASCII kept as UTF-8, invalid UTF-8 replaced by U+FFFD, no line
// break after the last brace.
std::string render_document(const Json& value);
std::string render_document(const Json& value, int indent);

// No white space at all, non-ASCII kept as UTF-8 (audit log lines).
std::string render_compact(const Json& value);

// 2-space indentation with every non-ASCII character escaped as \uXXXX, so
// the text is pure ASCII (decision-trace files).
std::string render_ascii(const Json& value);

// Parses JSON text; throws Json::parse_error on malformed input.
Json parse_json(std::string_view text);

// The parsed record file of a store; nothing when it is missing, unreadable,
// not a regular file (a symbolic link is not followed) or not JSON. When
// nothing is returned and why is given, *why says which in a few words.
std::optional<Json> read_json_file(const std::filesystem::path& path,
                                   std::string* why = nullptr);

// read_json_file for a store's listing: a file that gives nothing is added
// to *skipped (when given) with the reason.
std::optional<Json> read_record_json(const std::filesystem::path& file,
                                     std::vector<SkippedRecord>* skipped);

// Writes the document form of value (render_document) to path through
// atomic_write_with: the text is rendered in blocks into a temporary file
// named prefix + random + ".tmp" in the target's directory, so a large
// document is never held whole as text. Store files are owner-only; a file
// the user named passes USER_FILE and Links::FOLLOW. Throws
// std::filesystem::filesystem_error.
void atomic_write_json(const std::filesystem::path& path, const Json& value,
                       std::string_view prefix, mode_t mode = OWNER_ONLY,
                       Links links = Links::REFUSE);

// A store file already rendered (or any other text): atomic_write_file,
// owner-only, with the store's temporary prefix.
void atomic_write_text(const std::filesystem::path& path, std::string_view text,
                       std::string_view prefix);

}  // namespace tarven::util
