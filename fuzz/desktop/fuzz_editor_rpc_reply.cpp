// The readers of the page's answers to the editor calls on any JSON: each
// gives one of its results and never fails otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "core/json/reader.hpp"
#include "desktop/editor_bridge/rpc_answers.hpp"

namespace {
void require(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  auto parsed = json::parse_value(std::span<const std::uint8_t>(data, size));
  std::optional<json::Value> answer;
  if (parsed) answer = std::move(*parsed);

  bool yes = desktop::read_bool_answer(answer);
  require(!yes || (answer && answer->is_bool()));

  auto outcome = desktop::read_background_apply_answer(answer);
  require((outcome.kind == desktop::BackgroundApplyOutcome::Kind::Partial) == !outcome.active_id.empty());

  auto pending = desktop::read_pending_edits_answer(answer);
  if (pending && *pending) require((*pending)->is_object());

  (void)desktop::read_draft_note_answer(answer);

  auto migrated = desktop::read_migrate_legacy_answer(answer);
  if (migrated) {
    for (const auto& note : migrated->notes) require(note.body.find("<script") == std::string::npos);
  }
  return 0;
}
