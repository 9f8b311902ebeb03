#pragma once

// The change report of the change-based checker as a Markdown document for
// a review record: the two revisions, the verdict, the added, removed and
// changed components and FMEA rows, and each rule's findings.

#include <string>

#include "models/canonical.h"

namespace tarven::reporters {

struct ChangeMarkdownOptions {
  std::string old_label;  // how the old revision was named ("folder ...")
  std::string new_label;
};

// Ends with a line break. Cell text has its pipes escaped and line breaks
// turned into blanks, so an input's text cannot break a table.
std::string format_change_markdown(const models::GateResult& result,
                                   const ChangeMarkdownOptions& options = {});

}  // namespace tarven::reporters
