// Files under .tarven/ read back: the manifest, a run artifact, a baseline,
// a waiver, a sign-off and a comment, as a user's editor, a disk fault or
// another program may have left them. The first byte picks which file the
// rest becomes; every reader must answer with its records, skip the file or
// raise an error that names the fault (the routes turn any of them into an
// answer), and the parsed JSON goes through every from_dict, whose written
// form must read back to the same record.

#include <cstdint>

#include "comment/models.h"
#include "comment/store.h"
#include "fuzz_support.h"
#include "governance/audit.h"
#include "signoff/models.h"
#include "signoff/store.h"
#include "state/json_parse.h"
#include "state/models.h"
#include "state/store.h"
#include "waiver/models.h"
#include "waiver/store.h"

namespace {

using namespace tarven;

constexpr const char* RUN_ID = "run-20260325-073000-abc123";

void read_every_form(const Json& json) {
  // Each reading form either fills defaults or raises its own error; the
  // written form of what it read must read back the same.
  try {
    const auto r = state::RunRecord::from_dict(json);
    if (state::RunRecord::from_dict(r.to_dict()) != r) __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    const auto b = state::BaselineMetadata::from_dict(json);
    if (state::BaselineMetadata::from_dict(b.to_dict()) != b) __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    state::Manifest::from_dict(json).to_dict();
  } catch (const std::exception&) {
  }
  try {
    const auto w = waiver::Waiver::from_dict(json);
    if (waiver::Waiver::from_dict(w.to_dict()) != w) __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    const auto s = signoff::SignoffRecord::from_dict(json);
    if (signoff::SignoffRecord::from_dict(s.to_dict()) != s) __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    const auto c = comment::Comment::from_dict(json);
    if (comment::Comment::from_dict(c.to_dict()) != c) __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    governance::AuditEvent::from_dict(json).compute_hash();
  } catch (const std::exception&) {
  }
  try {
    state::artifact_verdict(json);
  } catch (const std::exception&) {
  }
}

void read_through_stores(const std::filesystem::path& root) {
  const auto tarven_dir = root / ".tarven";
  try {
    state::StateStore store(root);
    store.load_manifest();
    store.list_runs();
    store.get_run(RUN_ID);
    store.get_latest_run();
    store.list_baselines();
    store.rebuild_index();
    store.list_runs();
  } catch (const std::exception&) {
  }
  try {
    waiver::WaiverStore waivers(tarven_dir / "waivers");
    waivers.list_all();
    waivers.get_active_waivers();
  } catch (const std::exception&) {
  }
  try {
    signoff::SignoffStore signoffs(tarven_dir / "signoffs");
    signoffs.list_all();
    signoffs.get_current_state(RUN_ID);
  } catch (const std::exception&) {
  }
  try {
    comment::CommentStore comments(tarven_dir / "comments");
    comments.list_all();
    comments.list_active();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  static const char* const files[] = {"manifest.json",
                                      "runs/run-20260325-073000-abc123.json",
                                      "baselines/B-20260325-001.json",
                                      "waivers/W-2026-001.json",
                                      "signoffs/S-2026-001.json",
                                      "comments/C-2026-001.json"};
  const char* file = files[data[0] % std::size(files)];
  const std::string_view text = fuzz::as_text(data + 1, size - 1);

  const auto root = fuzz::fresh_dir("project");
  fuzz::write_bytes(root / ".tarven" / file, text);
  try {
    read_every_form(state::parse_ordered_json(text));
  } catch (const Json::exception&) {
  }
  read_through_stores(root);
  return 0;
}
