/*
 * Turns the governance section into a GovernanceConfig and answers who may approve and which
 * checks need two people. parse_governance reads the roster first and then the check ids. Both
 * fetch their list through list_value, which throws for a wrong shape, while a bad entry is added
 * to problems and the loop goes on. Names are stored trimmed but otherwise as written, and
 * same_person compares them both in the roster's duplicate test and in may_approve. Check ids are
 * stored in upper case and needs_two_people compares them exactly.
 */
#include "config/governance.h"

#include <algorithm>

#include "config/governance_keys.h"
#include "config/loader.h"
#include "config/yaml_plain.h"
#include "util/text.h"

namespace tarven::config {
namespace {
using yaml_plain::Kind;
using yaml_plain::kind_name;
using yaml_plain::resolve;

std::string folded(const std::string& name) {
  return util::to_lower(util::trim(name));
}

// Reads to the end of the map instead of stopping at the first match, so the last of several equal
// keys wins. The key must match in letter case too.
std::optional<YAML::Node> lookup(const YAML::Node& map, const char* name) {
  std::optional<YAML::Node> found;
  for (const auto& entry : map)
    if (entry.first.IsScalar() && entry.first.Scalar() == name)
      found = entry.second;
  return found;
}

// The entries of a list key; nothing for a null value (not given). Any other
// single value is refused rather than read as a one-entry list, since a
// roster typed as "ana, ben" would otherwise name one person "ana, ben".
std::optional<YAML::Node> list_value(const YAML::Node& section, const char* key,
                                     const std::string& label,
                                     const char* what) {
  const auto node = lookup(section, key);
  if (!node) return std::nullopt;
  const Kind kind = resolve(*node).kind;
  if (kind == Kind::NONE) return std::nullopt;
  if (kind != Kind::LIST)
    throw ConfigFormatError("Config key '" + label + "' must be a list of " +
                            what + ", got " + kind_name(kind));
  return node;
}

void parse_approvers(const YAML::Node& section, GovernanceConfig& out,
                     std::vector<std::string>& problems) {
  const auto list =
      list_value(section, "approvers", "governance.approvers", "names");
  if (!list) return;
  std::vector<std::string> names;
  for (const auto& item : *list) {
    const Kind kind = resolve(item).kind;
    // A null entry becomes the empty string here, so it passes the wrong-kind test and is reported
    // below as an empty name. A number keeps its written text, so 007 is the name "007".
    const std::string name = item.IsScalar() && kind != Kind::NONE
                                 ? util::trim(item.Scalar())
                                 : std::string();
    if (!item.IsScalar() && kind != Kind::NONE) {
      problems.push_back("governance.approvers entries must be names, got " +
                         kind_name(kind));
      continue;
    }
    if (name.empty()) {
      problems.push_back("governance.approvers entries must not be empty");
      continue;
    }
    const auto same = [&](const std::string& n) { return same_person(n, name); };
    // The first spelling is kept: after "Ana Ruiz", an entry "ana ruiz" is dropped without a
    // problem.
    if (std::none_of(names.begin(), names.end(), same)) names.push_back(name);
  }
  // An empty roster would refuse every approval of the project.
  if (names.empty() && list->size() == 0)
    problems.push_back(
        "governance.approvers must name at least one approver (leave the key "
        "out to let anyone approve)");
  // Assigned even when no entry was usable: an unset roster would let anyone approve, while an
  // empty one lets nobody.
  out.approvers = std::move(names);
}

void parse_two_person_checks(const YAML::Node& section, GovernanceConfig& out,
                             std::vector<std::string>& problems) {
  const auto list = list_value(section, "two_person_checks",
                               "governance.two_person_checks", "check ids");
  if (!list) return;
  for (const auto& item : *list) {
    const std::string text =
        item.IsScalar() ? util::trim(item.Scalar()) : std::string();
    // Upper case is used for the test and for storing, while the message quotes the text as the
    // user typed it.
    const std::string id = util::to_upper(text);
    if (!is_valid_check_id(id)) {
      problems.push_back("governance.two_person_checks: unknown check id '" +
                         text + "'");
      continue;
    }
    // A repeated id is dropped without a problem and keeps its first place.
    if (std::find(out.two_person_checks.begin(), out.two_person_checks.end(),
                  id) == out.two_person_checks.end())
      out.two_person_checks.push_back(id);
  }
}

}  // namespace

bool same_person(const std::string& a, const std::string& b) {
  return folded(a) == folded(b);
}

bool may_approve(const GovernanceConfig& governance, const std::string& name) {
  if (!governance.approvers) return true;
  return std::any_of(governance.approvers->begin(), governance.approvers->end(),
                     [&](const std::string& n) { return same_person(n, name); });
}

// check_id must already be in upper case, since it is compared without any folding.
bool needs_two_people(const GovernanceConfig& governance,
                      const std::string& check_id) {
  return std::find(governance.two_person_checks.begin(),
                   governance.two_person_checks.end(),
                   check_id) != governance.two_person_checks.end();
}

void parse_governance(const YAML::Node& governance, GovernanceConfig& out,
                      std::vector<std::string>& problems) {
  parse_approvers(governance, out, problems);
  parse_two_person_checks(governance, out, problems);
}

}  // namespace tarven::config
