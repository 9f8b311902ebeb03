// tarven openapi, the hidden command the UI refreshes its copy of the API
// description with.

#include <string>

#include <gtest/gtest.h>

#include "api/app.h"
#include "api/routes.h"
#include "cli/check_project.h"
#include "support/temp_dir.h"
#include "util/json_io.h"

namespace tarven::testing {
namespace {

TEST(OpenapiCommand, PrintsWhatTheServerPublishesAndStaysOutOfTheHelp) {
  TempDir dir;
  const CommandRun run = run_command(shell_quoted(TARVEN_EXE) + " openapi",
                                     dir.path(), dir.path() / "err");
  // An ASSERT, since comparing the output of a failed run would only bury the message in stderr.
  ASSERT_EQ(0, run.status) << run.err;
  api::App app{api::AppOptions{}};
  api::register_routes(app.router());
  // The expected text comes from an App built in this process with the same route registration, so
  // a new route needs no change here. The command ends the document with one newline, which
  // render_document leaves out.
  EXPECT_EQ(util::render_document(app.openapi()) + "\n", run.out);

  const CommandRun help = run_command(shell_quoted(TARVEN_EXE) + " --help",
                                      dir.path(), dir.path() / "err");
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(std::string::npos, help.out.find("openapi")) << help.out;
}

}  // namespace
}  // namespace tarven::testing
