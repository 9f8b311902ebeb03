#pragma once

// The Markdown review report of one scored gate result, for attaching to a
// design-review meeting. A pure formatter: it returns the document text and
// writes nothing.

#include <string>
#include <vector>

#include "config/loader.h"
#include "models/canonical.h"
#include "util/json.h"
#include "util/time.h"

namespace tarven::reporters {

struct MarkdownOptions {
  // Source of the report's date line.
  util::Clock clock = util::system_clock();
  // Inputs or checks the run could not look at; when not empty, a
  // "Not Checked" section lists them before the closing rule. Empty keeps
  // the report exactly in its plain form.
  std::vector<std::string> not_checked;
  // What reviewers must look at again before relying on the record (a
  // waiver whose evidence changed, a sign-off given on other inputs); when
  // not empty, a "Review Notes" section lists them after "Not Checked".
  std::vector<std::string> review_notes;
};

// Lines joined by "\n", no line feed after the last line.
std::string format_markdown(const models::GateResult& result,
                            const config::Config& config,
                            const MarkdownOptions& options = {});

// One line from a violation's evidence: key=value entries in the map's
// order, joined by ", "; text as it is, true/false as True/False, lists in
// bracket form with text items in single quotes.
std::string _format_evidence(const Json& evidence);

}  // namespace tarven::reporters
