/*
 * Puts one note into the vault through the program's own save queue, reloads the page on what was
 * written, and brings that page into editing the note. Control passes from on_ready, which queues
 * the save, to a repeated check that waits for the write and reloads, and then to the intercept,
 * which starts the page script at the next editor_ready. A flag shared by these callbacks marks
 * that the reload has been asked for.
 */
#include "tests/app/harbour_note.hpp"

#include <memory>
#include <utility>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"

namespace tarnix::apptest {
namespace {

// Opens the note, enters editing with the caret after the first paragraph's text.
constexpr const char* kOpenHarbourNote = R"((async () => { try {
  const drawn = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const row = [...document.querySelectorAll('[data-notes] [data-index]')]
    .find((r) => r.querySelector('.note-row-title')?.textContent === 'Harbour trip');
  row.click();
  await drawn();
  document.querySelector('[data-edit]').click();
  await drawn();
  const text = document.querySelector('article p').firstChild;
  document.getSelection().collapse(text, text.data.length);
  await drawn();
  window.__TARNIX__.invoke('apptest_editing', {});
} catch (e) { window.__TARNIX__.invoke('apptest_failed', { error: String(e) }); } })();)";

std::string notebook_json(const std::string& body) {
  return "{\"notes\":[" + harbour_note_json(body) + "],\"sort\":\"updated\"}";
}

}  // namespace

// The body gets no quotes in the literals around it, because append_string writes it as a complete
// JSON string; a body with quotes or line breaks therefore keeps the record valid.
std::string harbour_note_json(const std::string& body, std::int64_t updated) {
  std::string out = "{\"id\":\"" + std::string(kHarbourNoteId) + "\",\"title\":\"Harbour trip\",\"body\":";
  json::append_string(out, body);
  return out + ",\"created\":1764194000000,\"updated\":" + std::to_string(updated) + "}";
}

// Every reason for having no body yet, from a missing controller or key to an unreadable file,
// gives the same empty result, so a polling caller can simply try again.
std::optional<std::string> stored_harbour_body(ProgramRun& program) {
  if (!program.controller || !program.key) return std::nullopt;
  auto stored = desktop::testing::read_file_state(
      desktop::vault_file_path(program.controller->services().data_dir, false), *program.key);
  if (!stored) return std::nullopt;
  for (const auto& note : stored->notes)
    if (note.id && *note.id == kHarbourNoteId) return note.body;
  return std::nullopt;
}

// The callbacks keep a reference to `program`, so it must outlive the run.
void open_harbour_note_on_start(ProgramRun& program, std::string body,
                                std::function<bool(framework::Invocation&)> intercept) {
  // Held by shared pointer because the callbacks that set and clear it run after this function has
  // returned.
  auto reloaded = std::make_shared<bool>(false);
  program.on_ready = [&program, reloaded, body = std::move(body)](const framework::AppHandle& app) {
    auto notebook = json::parse_value(notebook_json(body));
    if (!notebook) return app->exit(1);
    desktop::enqueue_save(*program.controller, std::move(*notebook), desktop::SaveKind::full_snapshot);
    repeat_until([&program, reloaded, app] {
      {
        // The inner block releases the state lock before the vault file is read and before the
        // lock is taken again below. An empty queue alone is not enough, as the worker may still
        // be writing the last save.
        auto state = program.controller->state().lock();
        if (state->save_worker_running || !state->save_queue.empty()) return false;
      }
      auto stored = stored_harbour_body(program);
      if (!stored) return false;
      // The next start-up data is read from what the vault holds.
      program.controller->state().lock()->replace_notebook_json(notebook_json(*stored));
      *reloaded = true;
      (void)app->eval("main", "location.reload();");
      return true;
    });
  };
  program.intercept = [reloaded, intercept = std::move(intercept)](framework::Invocation& call) {
    if (call.name == "editor_ready" && *reloaded) {
      *reloaded = false;
      (void)call.app->eval("main", kOpenHarbourNote);
    }
    // editor_ready is passed on as well, so the caller's intercept still sees it.
    return intercept ? intercept(call) : false;
  };
}

bool page_failed(const framework::AppHandle& app, const std::string& command, const json::Value& args,
                 std::string& failure) {
  if (command != "apptest_failed") return false;
  const auto* error = args.find("error");
  // A report without an `error` member is kept as "page"; an error that is not a string becomes
  // empty text.
  failure = error ? std::string(error->as_string().value_or("")) : "page";
  app->exit(1);
  return true;
}

}  // namespace tarnix::apptest
