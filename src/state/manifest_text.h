#pragma once

// The manifest's file text, made and read without the JSON library's
// document in between. A manifest of ten thousand runs is about 7 MB; as
// ordered JSON objects it took a quarter of a second to build, render and
// parse again on every filing. The text made here is byte for byte what
// util::render_document(manifest.to_dict()) gives.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "state/models.h"

namespace tarven::state {

// The document form of manifest.to_dict().
std::string render_manifest(const Manifest& manifest);

// A manifest's text and where its runs end: just past the last run's
// closing brace, or past the opening brace of an empty runs object. What
// follows is all a filing or a new baseline changes, so a file whose runs
// are unchanged is rewritten from there on.
struct ManifestText {
  std::string text;
  std::size_t runs_end = 0;
};
ManifestText render_manifest_text(const Manifest& manifest);

// The bytes of a manifest from the end of runs already in a file on: the
// runs of manifest after the first `skip` (those the file holds, or none
// when it holds them all, not loaded) and everything after the runs.
// runs_before tells whether the file holds any run. runs_end is relative
// to the start of the tail. file[0, old runs_end) + tail is byte for byte
// render_manifest of the whole manifest.
ManifestText render_manifest_tail(const Manifest& manifest, std::size_t skip,
                                  bool runs_before);

// The manifest in text, read the way Manifest::from_dict reads the parsed
// document, for the common case: every value of the JSON kind the store
// writes (texts may also be null, numbers any JSON number) and no key
// given twice within a run, a baseline or the top level. Nothing for
// anything else, including text that is not JSON; the caller then parses
// in full, which gives every other case its reading and every error its
// message.
std::optional<Manifest> read_plain_manifest(std::string_view text);

}  // namespace tarven::state
