/*
 * Checks how a project's input files are found and how the configuration naming them is written.
 * The main path runs from a folder scan through the rendered text to .tarven.yml, which is then
 * loaded again, so the writer and the loader have to agree. The other tests give the netlist
 * choice plain lists of names, and try the writer on a folder that already has a configuration.
 */
#include "app/init_config.h"
#include "app/project_init.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "config/loader.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;
using testing::expect_error;
using testing::TempDir;

TEST(ChooseNetlist, PrefersTheProjectsRootSchematicThenABoardThenAnExport) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> sub_sheets;
    std::string expected;
  };
  // A schematic is the root when a .kicad_pro of the same name lies beside it, so
  // hw/board.kicad_sch beats both the board file and power.kicad_sch. In the third case
  // old.kicad_pro has no such schematic, and the board wins over a loose one. In the last,
  // power.kicad_sch is known as a sub-sheet, which leaves top.kicad_sch.
  const Case cases[] = {
      {{"hw/board.kicad_pcb", "hw/board.kicad_pro", "hw/board.kicad_sch",
        "hw/power.kicad_sch"},
       {},
       "hw/board.kicad_sch"},
      // The project named like the folder wins over another one.
      {{"adapter.kicad_pro", "adapter.kicad_sch", "main/proj.kicad_pro",
        "main/proj.kicad_sch"},
       {},
       "main/proj.kicad_sch"},
      {{"old.kicad_pro", "board.kicad_pcb", "power.kicad_sch"},
       {},
       "board.kicad_pcb"},
      {{"export/board.net", "notes.xml"}, {}, "export/board.net"},
      {{"power.kicad_sch", "top.kicad_sch"},
       {"power.kicad_sch"},
       "top.kicad_sch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto chosen = choose_netlist(c.files, "proj", c.sub_sheets);
    // Has to stop the test here, as the next line dereferences the result.
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(c.expected, chosen->path);
  }
  EXPECT_EQ("root schematic of hw/board.kicad_pro",
            choose_netlist(cases[0].files, "proj")->reason);
  EXPECT_FALSE(choose_netlist({"bom.csv", "dfmea.xlsx"}, "proj"));
  // The property name is accepted with and without the space, and the files come in the order of
  // the text.
  EXPECT_EQ(
      (std::vector<std::string>{"power.kicad_sch", "io.kicad_sch"}),
      sheet_files_named("(sheet (property \"Sheetfile\" \"power.kicad_sch\"))\n"
                        "(sheet (property \"Sheet file\" \"io.kicad_sch\"))"));
}

// A user's folder: a grouped BOM, a pick-and-place file that is no BOM, an
// FMEA whose ratings are headed in two languages, a KiCad project and its
// backups.
class InitProject : public ::testing::Test {
 protected:
  InitProject() {
    // The quoted cell names two parts, so with U1 the two rows make the 3 components expected in
    // the reason.
    dir_.write("hw/bom.csv", "Refs;Value;Qty\n\"R1, R2\";10k;2\nU1;MCU;1\n");
    dir_.write("hw/pos.csv", "Designator,Mid X,Mid Y\nR1,1,2\n");
    dir_.write("hw/sensor.kicad_pro", "{}");
    dir_.write("hw/sensor.kicad_sch", "(kicad_sch)");
    // Has a Reference column like a BOM, but lies in a backup folder and must not even be read.
    dir_.write("hw/sensor-backups/old.csv", "Reference\nX1\n");
    write_fmea(dir_.path() / "docs" / "dfmea.xlsx");
  }

  static void write_fmea(const fs::path& path) {
    fs::create_directories(path.parent_path());
    lxw_workbook* book = workbook_new(path.c_str());
    // The legend is the first sheet and is also made the active one below, so neither position nor
    // activation leads to the FMEA; its headings have to.
    lxw_worksheet* legend = workbook_add_worksheet(book, "Legend");
    worksheet_write_string(legend, 0, 0, "Scale", nullptr);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "DFMEA \"A\"");
    const char* header[] = {"Item",      "Failure Mode", "嚴重度(S)", "Cause",
                            "發生度(O)", "Controls",     "偵測度(D)"};
    for (int c = 0; c < 7; ++c)
      worksheet_write_string(sheet, 0, c, header[c], nullptr);
    const char* texts[] = {"R1", "Open", "", "Heat", "", "Test", ""};
    // Leaves the rating cells empty for the numbers that follow: columns 2, 4 and 6 get 7, 5 and
    // 3.
    for (int c = 0; c < 7; ++c)
      if (*texts[c]) worksheet_write_string(sheet, 1, c, texts[c], nullptr);
    for (int c : {2, 4, 6}) worksheet_write_number(sheet, 1, c, 9 - c, nullptr);
    worksheet_activate(legend);
    // Closing is what writes the file and frees the workbook, so errors in saving show up here.
    EXPECT_EQ(LXW_NO_ERROR, workbook_close(book));
  }

  TempDir dir_;
};

TEST_F(InitProject, FindsTheInputsAndWritesAConfigurationThatReadsBack) {
  std::vector<std::string> read;
  const ProjectScan scan = scan_project(
      dir_.path(), [&](const std::string& file) { read.push_back(file); });
  // Only the tables are read, in path order.
  EXPECT_EQ(
      (std::vector<std::string>{"docs/dfmea.xlsx", "hw/bom.csv", "hw/pos.csv"}),
      read);
  ASSERT_TRUE(scan.bom && scan.fmea && scan.netlist);
  EXPECT_EQ("hw/bom.csv", scan.bom->path);
  EXPECT_EQ("CSV BOM with 3 components", scan.bom->reason);
  EXPECT_EQ("docs/dfmea.xlsx", scan.fmea->path);
  EXPECT_EQ("DFMEA \"A\"", scan.fmea_sheet);
  EXPECT_FALSE(scan.fmea_header_row.has_value());
  EXPECT_EQ("hw/sensor.kicad_sch", scan.netlist->path);
  EXPECT_TRUE(scan.notes.empty());

  // An empty result means that no older configuration had to be kept.
  EXPECT_FALSE(
      write_config(dir_.path(), render_config(scan), false).has_value());
  const config::Config config =
      config::load_config(dir_.path() / ".tarven.yml");
  EXPECT_EQ(scan.name, config.project.name);
  EXPECT_EQ("hw/bom.csv", config.inputs.bom);
  EXPECT_EQ("docs/dfmea.xlsx", config.inputs.fmea);
  // The sheet name contains quotes, so this holds only if rendering escapes them in the way the
  // loader undoes.
  EXPECT_EQ("DFMEA \"A\"", config.inputs.fmea_sheet);
  EXPECT_EQ("hw/sensor.kicad_sch", config.inputs.netlist);
  // Only the three bilingual rating headings need a mapping; the plain ones, such as Cause, are
  // not listed.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"severity", "嚴重度(S)"},
                {"occurrence", "發生度(O)"},
                {"detection", "偵測度(D)"}}),
            config.inputs.fmea_columns);
}

TEST_F(InitProject, SaysWhatIsMissingInTheFileItWrites) {
  // Uses a folder of its own because the fixture's already holds every input. Its one table has no
  // columns of a BOM.
  TempDir empty;
  empty.write("notes.csv", "Part,Note\nx,y\n");
  const ProjectScan scan = scan_project(empty.path());
  EXPECT_FALSE(scan.bom || scan.fmea || scan.netlist);
  ASSERT_EQ(3u, scan.notes.size());
  write_config(empty.path(), render_config(scan), false);
  const std::string text = util::read_file(empty.path() / ".tarven.yml");
  EXPECT_NE(std::string::npos, text.find("  # bom: bom.csv   (not found)\n"));
  EXPECT_NE(std::string::npos, text.find("# - No BOM found: "));
  const config::Config config =
      config::load_config(empty.path() / ".tarven.yml");
  // The line for the BOM is commented out, so the file still loads and leaves the input empty.
  EXPECT_EQ("", config.inputs.bom);
}

TEST(WriteConfig, NeverReplacesAConfigurationUnlessForcedAndKeepsTheOldOne) {
  TempDir dir;
  const fs::path target = dir.write(".tarven.yml", "project:\n  name: mine\n");
  expect_error<InitError>(
      [&] { write_config(dir.path(), "version: \"0.3\"\n", false); },
      target.string() +
          " already exists; tarven init --force replaces it and keeps the old "
          "file as .tarven.yml.bak");
  EXPECT_EQ("project:\n  name: mine\n", util::read_file(target));

  // The first forced write moves "mine" to .bak. The second finds that name taken and moves "a: 1"
  // to .bak.2, so the user's own file survives repeated forcing.
  EXPECT_EQ(dir.path() / ".tarven.yml.bak",
            write_config(dir.path(), "a: 1\n", true));
  EXPECT_EQ(dir.path() / ".tarven.yml.bak.2",
            write_config(dir.path(), "b: 2\n", true));
  EXPECT_EQ("project:\n  name: mine\n",
            util::read_file(dir.path() / ".tarven.yml.bak"));
  EXPECT_EQ("a: 1\n", util::read_file(dir.path() / ".tarven.yml.bak.2"));
  EXPECT_EQ("b: 2\n", util::read_file(target));
  // No temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
    ++entries;
  // The configuration and its two backups.
  EXPECT_EQ(3u, entries);
}

}  // namespace
}  // namespace tarven::app
