#pragma once

// The manifest's file text, made and read without the JSON library's
// document in between. A manifest of ten thousand runs is about 7 MB; as
// ordered JSON objects it took a quarter of a second to build, render and
// parse again on every filing. The text made here is byte for byte what
// util::render_document(manifest.to_dict()) gives.

#include <optional>
#include <string>
#include <string_view>

#include "state/models.h"

namespace tarven::state {

// The document form of manifest.to_dict().
std::string render_manifest(const Manifest& manifest);

// The manifest in text, read the way Manifest::from_dict reads the parsed
// document, for the common case: every value of the JSON kind the store
// writes (texts may also be null, numbers any JSON number) and no key
// given twice within a run, a baseline or the top level. Nothing for
// anything else, including text that is not JSON; the caller then parses
// in full, which gives every other case its reading and every error its
// message.
std::optional<Manifest> read_plain_manifest(std::string_view text);

}  // namespace tarven::state
