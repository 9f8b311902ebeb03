/*
 * Turns the outcome of a gate check into sentences naming what was not checked. The order is
 * fixed: disabled checks, netlist, unpaired nets, the BOM and FMEA notes, then waivers.
 */
#include "app/coverage_notes.h"

namespace tarven::app {

std::vector<std::string> not_checked_items(const GateCheckOutcome& outcome) {
  std::vector<std::string> items;
  const config::Config& config = outcome.config;
  // Zero and negative weights both count as disabled and get the same text.
  for (const auto& [check_id, weight] : config.scoring.weights)
    if (weight <= 0) items.push_back(check_id + ": disabled (weight 0)");

  // Each branch presumes that the ones before it did not apply, so at most one reason is given: a
  // schematic that was not found is not also reported as having no pin positions. The two loops
  // that follow run whichever branch was taken.
  if (config.inputs.netlist.empty()) {
    items.push_back(
        "CONNECTIVITY_GAP: no schematic configured (inputs.netlist), "
        "connections not checked");
  } else if (!outcome.netlist_read) {
    items.push_back("CONNECTIVITY_GAP: schematic not found: " +
                    config.inputs.netlist + ", connections not checked");
  } else if (!outcome.netlist_format_read) {
    items.push_back("CONNECTIVITY_GAP: netlist format not read: " +
                    config.inputs.netlist);
  } else if (!outcome.netlist_pins_found) {
    items.push_back(
        "CONNECTIVITY_GAP: connectivity not checked: no pin positions in " +
        config.inputs.netlist);
  }
  for (const std::string& item : outcome.netlist_not_read)
    items.push_back("CONNECTIVITY_GAP: not read in " + config.inputs.netlist +
                    ": " + item);
  for (const models::UnpairedNet& net : outcome.unpaired_nets)
    items.push_back(
        "CONNECTIVITY_GAP: net " + net.net_name + " joins " +
        std::to_string(net.part_count) +
        " parts, more than checks.connectivity.max_net_components (" +
        std::to_string(config.checks.connectivity.max_net_components) +
        "): its connections not checked");

  items.insert(items.end(), outcome.bom_not_checked.begin(),
               outcome.bom_not_checked.end());
  items.insert(items.end(), outcome.fmea_not_checked.begin(),
               outcome.fmea_not_checked.end());

  for (const util::SkippedRecord& file : outcome.unreadable_waivers)
    items.push_back("waiver file " + file.file + ": unreadable (" +
                    file.reason + "), not applied");
  // composed may be empty, and then unmatched waivers go unmentioned.
  if (outcome.composed)
    for (const std::string& id : outcome.composed->unmatched_waivers)
      items.push_back("waiver " + id + ": active but matched no finding");
  return items;
}

}  // namespace tarven::app
