/*
 * Reads the attachment the page names, asks where to put it and writes it there as a plain file.
 * The reading comes before the dialog, so an attachment that does not read is refused without
 * asking for a place. The page gets true once the file is written, false when no place was chosen,
 * and otherwise an error text.
 */
#include "core/util/secure.hpp"
#include "desktop/controller/attachment.hpp"
#include "desktop/dialogs/file_location.hpp"
#include "desktop/program/media_commands.hpp"
#include "platform/base/errors.hpp"
#include "platform/linux/atomic_file.hpp"

namespace tarnix::desktop {

boost::asio::awaitable<BodyResult> editor_export_attachment(CommandCall call) {
  auto read = read_attachment(*call.state->controller, call.args.text("name"), call.args.text("url"));
  if (!read) co_return std::unexpected(std::move(read.error()));
  framework::FileDialogOptions options;
  options.title = "Save Attachment";
  options.default_name = read->file_name;
  auto answer = co_await ask_file(call.app, std::move(options), true);
  if (!answer) co_return json_text_reply("false");
  auto path = local_path_from_location(*answer);
  if (!path) co_return std::unexpected(std::string(kCouldNotResolvePath) + path.error());
  auto written = platform::write_file_atomically(*path, read->bytes, false);
  // Zeroed before the result is looked at, so a failed write clears the bytes as well.
  secure_zero(read->bytes.data(), read->bytes.size());
  if (!written) {
    co_return std::unexpected(std::string(kCouldNotSaveAttachment) +
                              platform::display_platform_error(written.error()));
  }
  co_return json_text_reply("true");
}

}  // namespace tarnix::desktop
