#include "desktop/program/held_picture_command.hpp"

#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

std::optional<SecureString> held_picture_url(Controller& controller, const HeldPictureName& name) {
  std::optional<NotebookVault> document;
  std::optional<VaultKey> key;
  {
    // The vault-write lock first, as every writer takes them.
    auto writer = controller.vault_writer().lock();
    bool kept = false;
    {
      auto state = controller.state().lock();
      if (!state->vault || !state->vault_key) return std::nullopt;
      kept = writer->kept_notebook.stands_for(*state->vault);
      if (!kept) {
        document = state->vault;
        key = state->vault_key;
      }
    }
    // Looked up under the vault-write lock: no save takes the notebook meanwhile.
    if (kept) return find_held_picture(*writer->kept_notebook.notebook(), name);
  }
  auto plain = open_vault_payload(*document, *key);  // zeroed over its whole allocation on release
  if (!plain) return std::nullopt;
  auto stored = parse_notebook_state(*plain, document->id);
  if (!stored) return std::nullopt;
  const WipedNotebookState notebook(std::move(*stored));
  return find_held_picture(*notebook, name);
}

namespace {

platform::BlockingPool& held_copy_pool(const Controller& controller) {
  const auto& services = controller.services();
  return services.media_blocking ? *services.media_blocking : *services.blocking;
}

}  // namespace

boost::asio::awaitable<BodyResult> media_held_picture_copy(CommandCall call) {
  auto name =
      read_held_picture_name(call.args.text("id"), call.args.number("length"), call.args.text("sha256"));
  if (!name) co_return std::unexpected(std::string(kInvalidHeldPicture));
  auto controller = call.state->controller;
  // Named before the await (GCC 12 mishandles temporaries in co_await).
  auto make_copy = [controller, name = std::move(*name)]() -> std::string {
    const auto url = held_picture_url(*controller, name);
    return url ? held_picture_copy_url(url->view()) : std::string();
  };
  auto copy = co_await platform::run_blocking(held_copy_pool(*controller), std::move(make_copy));
  if (!copy || copy->empty()) co_return null_reply();
  // A base64 data URL has no character a JSON string escapes.
  co_return json_text_reply("\"" + *copy + "\"");
}

}  // namespace tarnix::desktop
