#pragma once

// Who may approve in a project: the optional approver roster and the checks
// whose waiver and sign-off must come from two different people. Read from
// the governance section of .tarven.yml; without it anyone may approve.

#include <optional>
#include <string>
#include <vector>

namespace tarven::config {

struct GovernanceConfig {
  // Names or ids allowed to approve waivers and sign-offs, as written; none
  // when the key is absent, which lets anyone approve as before.
  std::optional<std::vector<std::string>> approvers;
  // Check ids, upper case, in file order.
  std::vector<std::string> two_person_checks;
  bool operator==(const GovernanceConfig&) const = default;
};

// Whether two names name the same person: white space around them and letter
// case do not count, so "Ana Ruiz" and " ana ruiz" are one approver.
bool same_person(const std::string& a, const std::string& b);

// Whether name may approve: always without a roster, otherwise when the
// roster holds the same person.
bool may_approve(const GovernanceConfig& governance, const std::string& name);

// Whether the two-person rule holds for check_id.
bool needs_two_people(const GovernanceConfig& governance,
                      const std::string& check_id);

}  // namespace tarven::config
