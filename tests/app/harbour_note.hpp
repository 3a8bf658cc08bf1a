#pragma once
// The note "Harbour trip" of the picture app tests: stored in the vault with a
// given body, the page reloaded on what the vault holds, the note opened for
// editing; and its body read back from the vault file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "framework/api/app.hpp"
#include "tests/app/program_run.hpp"

namespace tarnix::apptest {

inline constexpr const char* kHarbourNoteId = "abcdefabcdefabcdefabcdefabcdef00";
inline constexpr std::int64_t kHarbourNoteUpdated = 1764194650000;

// The note's record as the notebook data and the save commands carry it.
std::string harbour_note_json(const std::string& body, std::int64_t updated = kHarbourNoteUpdated);

// The note's body as the vault file holds it now; none while it holds no such note.
std::optional<std::string> stored_harbour_body(ProgramRun& program);

// Sets the run's `on_ready` and `intercept`: once the program is ready, the
// note with `body` is stored in a full save and the page reloaded on what the
// vault then holds; when the reloaded page's editor is ready, the note is
// opened and put in editing with the caret after its first paragraph's text,
// and the page reports "apptest_editing" (or "apptest_failed" with an
// `error`). `intercept` (if any) sees every page command after that.
void open_harbour_note_on_start(ProgramRun& program, std::string body,
                                std::function<bool(framework::Invocation&)> intercept = {});

// For the run's `on_test_command`: when the page reported "apptest_failed",
// keeps its error in `failure`, ends the run with 1 and is true.
bool page_failed(const framework::AppHandle& app, const std::string& command, const json::Value& args,
                 std::string& failure);

}  // namespace tarnix::apptest
