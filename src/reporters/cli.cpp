/*
 * Renders a gate result as terminal text by passing one growing line buffer through a fixed
 * sequence of section writers. A section with nothing to show returns before its heading, and one
 * that prints ends with an empty line, so sections can be dropped without leaving gaps. Colour is
 * decided once, at the start: with colour off the codes are empty strings and the same
 * concatenations yield plain text. The score bar and the deduction lookup are free functions that
 * the section writers call.
 */
#include "reporters/cli.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string_view>

#include "util/json.h"
#include "util/text.h"

namespace tarven::reporters {
namespace {

using models::Severity;
using models::Violation;

// Every text that comes from the inputs goes through this: a BOM cell or a
// net name holding an escape sequence must not drive the terminal.
std::string shown(std::string_view text) { return util::escape_controls(text); }

struct Colors {
  std::string pass, warn, fail, reset, bold, dim;

  explicit Colors(bool on) {
    if (!on) return;
    pass = "\x1b[92m";
    warn = "\x1b[93m";
    fail = "\x1b[91m";
    reset = "\x1b[0m";
    bold = "\x1b[1m";
    dim = "\x1b[2m";
  }

  // No colour for a verdict outside the table (CONDITIONAL).
  const std::string& of(const std::string& verdict) const {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string none;
    if (verdict == "PASS") return pass;
    if (verdict == "WARN") return warn;
    if (verdict == "FAIL") return fail;
    return none;
  }
};

std::string repeat(const std::string& piece, long long times) {
  std::string out;
  for (long long i = 0; i < times; ++i) out += piece;
  return out;
}

// Pads to a width counted in characters, not bytes.
std::string pad_right(const std::string& text, std::size_t width) {
  const std::size_t length = util::char_length(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

// Text already at or over the width is returned whole, never cut, so a long value shifts its row
// instead of losing characters.
std::string pad_left(const std::string& text, std::size_t width) {
  const std::size_t length = util::char_length(text);
  return length >= width ? text : std::string(width - length, ' ') + text;
}

// "  [score_model v1.0]" when the result came from scoring.
std::string score_model_note(const models::ScoreSummary& summary) {
  const std::string& version = summary.score_model_version;
  return version.empty() ? "" : "  [score_model v" + version + "]";
}

// The report's text, line by line: lines are appended to it as they come,
// so a report of tens of thousands of findings is not also held as a list.
class Lines {
 public:
  // Starts a line and returns the text to write it onto.
  std::string& next() {
    // The break goes before every line but the first, so the finished text has no trailing line
    // break: "a", "" and "b" give "a\n\nb".
    if (started_) text_ += '\n';
    started_ = true;
    return text_;
  }
  void add(std::string_view line = "") { next() += line; }
  // Moves the text out, so it must be the last call on the object.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool started_ = false;
};

void header(Lines& out, const models::GateResult& result,
            const config::Config& config, const Colors& c) {
  out.add(c.bold + "TARVEN Gate v0.4" + c.reset);
  out.add();
  out.add("Project: " + shown(config.project.name));
  std::vector<std::string> files;
  for (const std::string* path :
       {&config.inputs.netlist, &config.inputs.bom, &config.inputs.fmea}) {
    // Unset inputs are skipped here so that the separators below fall only between real names, as
    // in "a.net | b.csv".
    if (!path->empty()) files.push_back(shown(*path));
  }
  if (!files.empty()) {
    std::string line = "Files:   ";
    for (std::size_t i = 0; i < files.size(); ++i)
      line += (i > 0 ? " | " : "") + files[i];
    out.add(line);
  }
  out.add();
  out.add("Quality Score: " + c.bold + std::to_string(result.score) + c.reset +
          " / 100" + score_model_note(result.summary));
  const std::string verdict = models::to_string(result.verdict);
  out.add("Gate Result:   " + c.of(verdict) + c.bold + verdict + c.reset);
  out.add();
}

void sub_scores(Lines& out, const models::GateResult& result, const Colors& c) {
  if (result.sub_scores.empty()) return;
  out.add(c.bold + "Sub-Scores:" + c.reset);
  for (const models::SubScore& s : result.sub_scores) {
    out.add("  " + pad_right(shown(s.category), 14) + "  " +
            pad_left(std::to_string(s.score), 3) + "/100  " +
            _score_bar(s.score) + "  (" + std::to_string(s.violation_count) +
            " issues)");
  }
  out.add();
}

void findings(Lines& out, const models::GateResult& result, Severity severity,
              const std::string& color, const std::string& title,
              const Colors& c) {
  std::vector<const Violation*> list;
  // Pointers avoid copying the findings; they stay valid because result is const and outlives the
  // call.
  for (const Violation& v : result.violations)
    if (v.severity == severity) list.push_back(&v);
  if (list.empty()) return;
  out.add(color + title + " (" + std::to_string(list.size()) + "):" + c.reset);
  // Remembers the deduction for each check, since the lookup scans the whole breakdown and many
  // findings can share one check. An empty answer is remembered as well.
  std::map<std::string, std::string> deductions;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Violation& v = *list[i];
    // This refers to the whole report text, not to a separate line, so each += writes at its end.
    // Starting another line before this one is complete would split it.
    std::string& line = out.next();
    line += "  ";
    line += std::to_string(i + 1);
    line += ". [";
    line += shown(v.check_id);
    line += "] ";
    line += shown(v.entity_id);
    line += " \u2014 ";
    line += shown(v.message);
    auto deduction = deductions.find(v.check_id);
    if (deduction == deductions.end())
      deduction =
          deductions.emplace(v.check_id, _get_deduction(result, v.check_id)).first;
    if (!deduction->second.empty()) {
      line += "  [";
      line += deduction->second;
      line += ']';
    }
  }
  out.add();
}

void breakdown(Lines& out, const models::GateResult& result, const Colors& c) {
  if (result.score_breakdown.empty()) return;
  out.add(c.bold + "Score Breakdown:" + c.reset);
  out.add("  Base:          100");
  for (const models::ScoreBreakdown& b : result.score_breakdown) {
    // The deducted points are printed as stored, not recomputed. With 2 issues of weight 5 and 10
    // deducted the line ends "-10  (2 issues × 5pts)".
    out.add("  " + shown(b.check_id) + ":  -" + std::to_string(b.deducted) +
            "  (" + std::to_string(b.count) + " issue" +
            (b.count > 1 ? "s" : "") + " \u00d7 " + std::to_string(b.weight) +
            "pts)");
  }
  out.add("  Total:          " + std::to_string(result.score));
  out.add();
}

void actions(Lines& out, const models::GateResult& result, const Colors& c) {
  // Looks ahead for at least one action, because the heading is written before the loop that
  // prints them.
  const bool any = std::any_of(
      result.violations.begin(), result.violations.end(),
      [](const Violation& v) { return !v.recommended_action.empty(); });
  if (!any) return;
  out.add(c.bold + "Recommended Actions:" + c.reset);
  for (const Violation& v : result.violations)
    if (!v.recommended_action.empty())
      out.next().append("  \u2192 ").append(shown(v.recommended_action));
  out.add();
}

void not_checked(Lines& out, const std::vector<std::string>& items,
                 const Colors& c) {
  if (items.empty()) return;
  out.add(c.bold + "Not checked:" + c.reset);
  for (const std::string& item : items) out.add("  - " + shown(item));
  out.add();
}

}  // namespace

std::string _score_bar(long long score, int width) {
  // score * width / 100 rounded with halves to the even neighbour, in
  // integers so that 45 and 55 land exactly on their halves.
  const long long numerator = score * width;
  // At width 10 a score of 45 gives 450, so 4 blocks and rest 50: a tie, and 4 is even, so it
  // stays 4. A score of 55 gives 5 and rest 50; 5 is odd, so it becomes 6.
  long long filled = numerator / 100;
  long long rest = numerator % 100;
  // C++ division truncates toward zero, so a negative numerator leaves a negative rest. This
  // shifts to the floor: -450 goes from -4 and -50 to -5 and 50, and the rounding test below then
  // works unchanged.
  if (rest < 0) {
    rest += 100;
    --filled;
  }
  if (rest * 2 > 100 || (rest * 2 == 100 && filled % 2 != 0)) ++filled;
  // For scores from 0 to 100 and a width of zero or more, the two parts together are exactly width
  // blocks.
  return repeat("\u2588", std::max(0LL, filled)) +
         repeat("\u2591", std::max(0LL, width - filled));
}

// Gives the weight of a single issue, such as "-5", not the check's total. A check without a
// breakdown entry gives empty text, and the finding is then printed without the bracket.
std::string _get_deduction(const models::GateResult& result,
                           const std::string& check_id) {
  for (const models::ScoreBreakdown& b : result.score_breakdown)
    if (b.check_id == check_id) return "-" + std::to_string(b.weight);
  return "";
}

std::string format_cli(const models::GateResult& result,
                       const config::Config& config, bool use_color) {
  return format_cli(result, config, CliReportOptions{.use_color = use_color});
}

std::string format_cli(const models::GateResult& result,
                       const config::Config& config,
                       const CliReportOptions& options) {
  const Colors c(options.use_color);
  Lines out;
  header(out, result, config, c);
  sub_scores(out, result, c);
  findings(out, result, Severity::ERROR, c.fail, "Errors", c);
  findings(out, result, Severity::WARNING, c.warn, "Warnings", c);
  breakdown(out, result, c);
  actions(out, result, c);
  // Both conditions are needed: a passing result can still hold findings, and the line claims
  // there are none.
  if (result.verdict == models::GateVerdict::PASS && result.violations.empty()) {
    out.add(c.pass + "No issues found. Quality gate passed." + c.reset);
    out.add();
  }
  // Comes after the pass message, so even a clean result is followed by what was left out.
  not_checked(out, options.not_checked, c);
  out.add(c.dim + "This score covers rule-based checks only." + c.reset);
  out.add(c.dim +
          "It does not measure test results, field reliability, or regulatory "
          "compliance." +
          c.reset);
  return out.take();
}

}  // namespace tarven::reporters
