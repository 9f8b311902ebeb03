/*
 * Builds a Markdown report as one string from a scored gate result. format_markdown calls the
 * section helpers in a fixed order and they append their lines to one shared Document, so the
 * order of calls is the order of the page. Several sections write their heading only once they
 * have something to list. Evidence is JSON and passes through two mutually recursive functions
 * that turn it into plain text.
 */
#include "reporters/markdown.h"

#include <cstdio>
#include <string_view>

#include "util/text.h"

namespace tarven::reporters {
namespace {

using models::GateVerdict;
using models::Severity;
using models::Violation;

// Declared ahead because nested_text and evidence_text call each other, going one level deeper
// into a list or map on each round.
std::string evidence_text(const Json& value);

// The quoted form of a value inside a list or map: text in quotes, the rest
// as its plain form.
std::string nested_text(const Json& value) {
  // Quotes keep text apart from other values inside a list or map: the string "3" is quoted where
  // the number 3 is bare. A top-level string goes to evidence_text directly and stays unquoted.
  if (value.is_string()) return util::quote_repr(value.get<std::string>());
  return evidence_text(value);
}

// Any text other than the three known verdicts gets a question mark, so the title and the table
// still have a symbol.
std::string verdict_mark(const std::string& verdict) {
  if (verdict == "PASS") return "\u2705";
  if (verdict == "WARN") return "\u26a0\ufe0f";
  if (verdict == "FAIL") return "\u274c";
  return "\u2753";
}

std::string utc_date_line(const util::Clock& clock) {
  const util::UtcParts t = util::utc_parts(clock());
  // A four-digit year gives 23 characters and the terminating zero, which fits; snprintf would cut
  // a longer text rather than write past the buffer.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d UTC", t.year,
                t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

// The document's text, line by line: lines are appended to it as they
// come, so a report of tens of thousands of findings is not also held as a
// list.
class Document {
 public:
  // Starts a line and returns the text to write it onto.
  std::string& next() {
    // The break goes before a line, not after it, so the finished text gets no line feed after its
    // last line. The flag is needed because an empty first line leaves text_ empty, and a test on
    // its length would then lose the break before the second line.
    if (started_) text_ += '\n';
    started_ = true;
    return text_;
  }
  void line(std::string_view text = "") { next() += text; }
  // Moves the text out, so this has to be the last call made on a document.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool started_ = false;
};

// The plain text form of a value: text unchanged, True/False, None,
// lists and maps in bracket form.
std::string evidence_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      out += nested_text(value[i]);
    }
    return out + "]";
  }
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += util::quote_repr(key) + ": " + nested_text(item);
    }
    return out + "}";
  }
  // Numbers end up here and are written as they stand in JSON.
  return value.dump();
}

// The heading is written even when no input is configured; an empty path just drops its bullet.
void input_files(Document& doc, const config::InputsConfig& inputs) {
  doc.line("## Input Files");
  doc.line();
  if (!inputs.netlist.empty()) doc.line("- Netlist: `" + inputs.netlist + "`");
  if (!inputs.bom.empty()) doc.line("- BOM: `" + inputs.bom + "`");
  if (!inputs.fmea.empty()) doc.line("- FMEA: `" + inputs.fmea + "`");
  doc.line();
}

void quality_score(Document& doc, const models::GateResult& result,
                   const std::string& mark, const std::string& verdict) {
  doc.line("## Quality Score");
  doc.line();
  doc.line("| Metric | Value |");
  doc.line("|--------|-------|");
  doc.line("| **Score** | **" + std::to_string(result.score) + " / 100** |");
  doc.line("| Verdict | " + mark + " " + verdict + " |");
  doc.line("| PASS threshold | \u2265 " +
           std::to_string(result.pass_threshold) + " |");
  doc.line("| WARN threshold | \u2265 " +
           std::to_string(result.warn_threshold) + " |");
  doc.line();
}

// The section is left out whole when there are no rows. If two rows deduct 60 and 70 and the score
// is clamped at 0, the total reads -100, not -130; with a score of 85 it reads -15.
void score_breakdown(Document& doc, const models::GateResult& result) {
  if (result.score_breakdown.empty()) return;
  doc.line("## Score Breakdown");
  doc.line();
  doc.line("| Check | Issues | Weight | Deducted |");
  doc.line("|-------|--------|--------|----------|");
  for (const models::ScoreBreakdown& b : result.score_breakdown) {
    doc.line("| " + b.check_id + " | " + std::to_string(b.count) + " | " +
             std::to_string(b.weight) + " | -" + std::to_string(b.deducted) +
             " |");
  }
  // From the score, not the rows: a score clamped at 0 shows less than
  // their sum.
  doc.line("| **Total** | | | **-" + std::to_string(100 - result.score) +
           "** |");
  doc.line("| **Final Score** | | | **" + std::to_string(result.score) + "** |");
  doc.line();
}

// Called once per severity, so it walks the whole list each time and numbers its own matches from
// 1. The heading waits for the first match, which avoids an empty section when there is none.
void findings(Document& doc, const std::vector<Violation>& violations,
              Severity severity, const std::string& title) {
  int n = 0;
  for (const Violation& v : violations) {
    if (v.severity != severity) continue;
    if (n == 0) {
      doc.line("## " + title);
      doc.line();
    }
    ++n;
    doc.next()
        .append("### ")
        .append(std::to_string(n))
        .append(". [")
        .append(v.check_id)
        .append("] ")
        .append(v.entity_id);
    doc.line();
    // The two spaces at the end are a Markdown hard line break; without them message, action and
    // evidence would flow together in one paragraph.
    doc.next().append("**Message:** ").append(v.message).append("  ");
    if (!v.recommended_action.empty())
      doc.next()
          .append("**Action:** ")
          .append(v.recommended_action)
          .append("  ");
    // Evidence is shown for errors alone. The object test is there because _format_evidence prints
    // key and value pairs, and an empty object would leave a bare label.
    if (severity == Severity::ERROR && v.evidence.is_object() &&
        !v.evidence.empty())
      doc.next()
          .append("**Evidence:** ")
          .append(_format_evidence(v.evidence))
          .append("  ");
    doc.line();
  }
}

// Gathers the actions of both severities in violation order and merges no duplicates: two findings
// with the same action give two bullets.
void recommended_actions(Document& doc,
                         const std::vector<Violation>& violations) {
  bool any = false;
  for (const Violation& v : violations) {
    if (v.recommended_action.empty()) continue;
    if (!any) {
      doc.line("## Recommended Actions");
      doc.line();
      any = true;
    }
    doc.next()
        .append("- **")
        .append(v.entity_id)
        .append(":** ")
        .append(v.recommended_action);
  }
  if (any) doc.line();
}

void bullet_section(Document& doc, const char* title,
                    const std::vector<std::string>& items) {
  // An empty list writes nothing, not even the heading.
  if (items.empty()) return;
  doc.line(std::string("## ") + title);
  doc.line();
  for (const std::string& item : items) doc.line("- " + item);
  doc.line();
}

}  // namespace

// Top-level keys are written bare, unlike the keys of nested maps, which are quoted. {"limit": 3,
// "nets": [1, 2], "ok": true} becomes "limit=3, nets=[1, 2], ok=True".
std::string _format_evidence(const Json& evidence) {
  std::string out;
  bool first = true;
  for (const auto& [key, value] : evidence.items()) {
    if (!first) out += ", ";
    first = false;
    out += key + "=" + evidence_text(value);
  }
  return out;
}

std::string format_markdown(const models::GateResult& result,
                            const config::Config& config,
                            const MarkdownOptions& options) {
  const std::string verdict = models::to_string(result.verdict);
  const std::string mark = verdict_mark(verdict);
  Document doc;
  doc.line("# TARVEN Checker Core Report \u2014 " + mark + " " + verdict);
  doc.line();
  doc.line("**Project:** " + config.project.name + "  ");
  doc.line("**Date:** " + utc_date_line(options.clock) + "  ");
  doc.line("**Tool Version:** v0.3.0  ");
  doc.line();
  input_files(doc, config.inputs);
  quality_score(doc, result, mark, verdict);
  score_breakdown(doc, result);
  findings(doc, result.violations, Severity::ERROR, "Errors");
  findings(doc, result.violations, Severity::WARNING, "Warnings");
  recommended_actions(doc, result.violations);
  // The verdict alone does not say whether findings remain, so the list must be empty as well
  // before the report claims that there were no issues.
  if (result.verdict == GateVerdict::PASS && result.violations.empty()) {
    doc.line("---");
    doc.line("*No issues found. Quality gate passed.*");
    doc.line();
  }
  bullet_section(doc, "Not Checked", options.not_checked);
  bullet_section(doc, "Review Notes", options.review_notes);
  doc.line("---");
  doc.line("*Generated by TARVEN Checker Core v0.3*");
  return doc.take();
}

}  // namespace tarven::reporters
