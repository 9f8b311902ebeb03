#pragma once

// Starting a project: finds a folder's BOM, FMEA workbook and netlist
// input and reads each once, so that the .tarven.yml written from the scan
// (api/init_config) names what is there, with the FMEA column mappings a
// user's own layout needs. It never asks anything.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/fmea_layout.h"
#include "util/errors.h"

namespace tarven::app {

struct InitError : Error {
  using Error::Error;
};

// One input chosen for the configuration and why.
struct FoundInput {
  std::string path;  // relative to the project folder, '/' separated
  std::string reason;
};

struct ProjectScan {
  std::string name;
  std::optional<FoundInput> bom;
  std::string bom_sheet;  // set when the BOM is not on the active sheet
  std::optional<FoundInput> fmea;
  std::string fmea_sheet;  // set when the FMEA is not on the active sheet
  std::optional<long long> fmea_header_row;  // set beyond the rows searched
  std::vector<FmeaColumnChoice> fmea_columns;
  std::optional<FoundInput> netlist;
  // What the user still has to settle, one sentence each.
  std::vector<std::string> notes;
};

// The netlist input among the folder's files (relative paths): the root
// schematic named by a .kicad_pro (the one named like the folder first),
// else a board, else a netlist export, else a schematic that no other
// sheet includes (sub_sheets: the relative paths other sheets name). Pure.
std::optional<FoundInput> choose_netlist(
    const std::vector<std::string>& files, const std::string& folder_name,
    const std::vector<std::string>& sub_sheets = {});

// The sheet files a schematic's text names as its sub-sheets, as written.
std::vector<std::string> sheet_files_named(std::string_view schematic);

// Every file below root that may be an input, relative and sorted; hidden
// folders, .tarven and folders of build output are passed over, and the
// walk stops at a few levels and a few thousand files.
std::vector<std::string> list_project_files(const std::filesystem::path& root);

// Finds and reads the inputs. progress, when given, is told each file as it
// is read.
ProjectScan scan_project(
    const std::filesystem::path& root,
    const std::function<void(const std::string&)>& progress = {});

}  // namespace tarven::app
