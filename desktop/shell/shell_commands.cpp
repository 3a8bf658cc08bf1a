/*
 * Answers the page's calls for links, media and the clipboard, and reads attachment files from
 * disk. Files travel in two steps: staging puts their paths into the media state under a numeric
 * token, and a later media_take_file call trades that token for the bytes. A body answers by
 * returning a reply, by returning an error text, or by replying through the responder and
 * returning deferred_reply. bind_shell_commands ties the bodies to the names under which they are
 * called.
 */
#include "desktop/shell/shell_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/url/link_policy.hpp"
#include "core/util/ascii_text.hpp"
#include "desktop/controller/ui_state.hpp"

namespace tarnix::desktop {

namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

// Closes the descriptor when it goes.
struct FileDescriptor {
  // -1 means nothing to close. Don't copy a holder: the copy would close the same number a second
  // time.
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

BodyResult editor_ready(CommandCall& call) {
  auto& state = *call.state;
  // In a self test the hook takes over, and the usual publishing below is skipped.
  if (state.self_test && state.flow_hooks.start_self_test) {
    state.flow_hooks.start_self_test(call.state);
    return null_reply();
  }
  Controller& controller = *state.controller;
  publish_ui_state(controller);
  if (auto last = controller.last_status_text(); last && controller.services().ui) {
    controller.services().ui->show_status_text(*last);
  }
  return null_reply();
}

BodyResult editor_open_link(CommandCall& call) {
  auto checked = url::check_link_url(call.args.text("url"));
  if (!checked) return std::unexpected(std::move(checked.error()));
  // The serialisation that was checked, not the page's text, goes to the opener.
  if (auto opened = call.app->open_url(*checked); !opened) {
    return std::unexpected(std::string(kCouldNotOpenLink) + opened.error().message);
  }
  return null_reply();
}

BodyResult media_take_file(CommandCall& call) {
  const std::uint64_t token = call.args.number("token");
  // A picked file's text was made while the chooser's answer waited: it goes
  // as it is, under the staged token (used up here as when it is read).
  if (auto text = call.state->prepared_attachments.take(token)) {
    // Having the prepared text is not enough: when the token is no longer staged, the text just
    // taken is dropped and the page gets kAttachmentGone.
    if (!call.state->controller->media().take_staged_media(token))
      return std::unexpected(std::string(kAttachmentGone));
    // The bytes are answered through the responder, so the body returns deferred_reply and not a
    // second reply.
    call.responder.reply(framework::BytesReply{{}, std::move(*text)});
    return deferred_reply();
  }
  auto bytes = take_staged_file(call.state->controller->media(), token);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return bytes_reply(std::move(*bytes));
}

BodyResult media_set_playing(CommandCall& call) {
  // An id that does not parse changes nothing, and the page still gets the null reply.
  if (auto id = parse_media_id(call.args.text("id"))) {
    call.state->controller->media().set_media_playing(*id, call.args.flag("playing"));
  }
  return null_reply();
}

bool is_png(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size must exceed the 8 signature bytes, which also keeps the comparison inside the buffer:
  // a bare signature is refused, 9 bytes starting with it pass.
  return bytes.size() > sizeof kSignature &&
         std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

// Gives one of three answers: copied videos are staged and described as JSON, a PNG picture goes
// back as bytes, and anything else gives the JSON text of an empty `staged`. The picture is looked
// at only when no files were copied, so a copied document never turns into a picture reply.
BodyResult media_stage_clipboard(CommandCall& call) {
  Controller& controller = *call.state->controller;
  auto& clipboard = controller.services().clipboard;
  std::vector<std::filesystem::path> files;
  if (clipboard) files = clipboard->read_clipboard_files();
  auto videos = collect_video_paths(files);
  std::optional<StagedMedia> staged;
  if (!videos.empty()) {
    // Collect the names first: the next line moves the paths away.
    auto names = collect_file_names(videos);
    const std::uint64_t token = controller.media().stage_media_files(std::move(videos));
    staged = StagedMedia{token, std::move(names)};
  } else if (files.empty() && clipboard) {
    // The web view hands the page no picture data (a copied screenshot): the
    // picture goes back as PNG bytes and the page inserts it as a pasted image.
    // One byte past the attachment limit is enough for the page to refuse it
    // with its own size text.
    if (auto image = clipboard->read_clipboard_image(); image && is_png(image->bytes)) {
      // A picture of 30,000,000 bytes is cut to 25,164,801, while one of exactly 25,164,800 goes
      // whole.
      if (image->bytes.size() > kAttachmentLimit + 1) image->bytes.resize(kAttachmentLimit + 1);
      return bytes_reply(std::move(image->bytes));
    }
  }
  std::string text;
  staged_media_to_text(staged, text);
  return json_text_reply(std::move(text));
}

BodyResult media_cancel_ingest(CommandCall& call) {
  call.state->controller->media().cancel_media_ingests();
  return null_reply();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> take_staged_file(MediaState& media,
                                                                       std::uint64_t token) {
  // The token is taken before the file is read and is not staged again when reading fails. An
  // unknown token and an empty list give the same text.
  auto paths = media.take_staged_media(token);
  if (!paths || paths->empty()) return std::unexpected(std::string(kAttachmentGone));
  return read_attachment_file(paths->front());
}

std::expected<std::vector<std::uint8_t>, std::string> read_attachment_file(
    const std::filesystem::path& path) {
  // The size check and the read use one descriptor, so both concern the same file even if the path
  // is replaced in between.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(std::string(kCouldNotReadAttachmentFile) + errno_text(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0)
    return std::unexpected(std::string(kCouldNotReadAttachmentFile) + errno_text(errno));
  // Opening a directory read-only succeeds, so it is turned away here, with the system's own text
  // for EISDIR.
  if (S_ISDIR(info.st_mode))
    return std::unexpected(std::string(kCouldNotReadAttachmentFile) + errno_text(EISDIR));
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kAttachmentLimit) {
    return std::unexpected(std::string(kAttachmentTooLarge));
  }
  // Read until the end or one byte past the limit (the file may have grown).
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer means the file holds more than fstat reported. It has to grow here, since a
    // read of 0 bytes would return 0 and pass for the end. The size doubles, as in 101, 202, 404,
    // but stops at 25,164,801; once that is full the loop ends and the check below refuses the
    // file.
    if (filled == bytes.size()) {
      if (bytes.size() > kAttachmentLimit) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kAttachmentLimit + 1));
    }
    const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      // A signal interrupted the read before it got data, so it is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(std::string(kCouldNotReadAttachmentFile) + errno_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kAttachmentLimit) return std::unexpected(std::string(kAttachmentTooLarge));
  // Cuts off the unfilled tail, whose zero bytes are not part of the file.
  bytes.resize(filled);
  return bytes;
}

// The text after the last dot decides, in lower case: "Photo.JPG" gives image/jpeg. A name without
// a dot, one whose only dot comes first such as ".png", and one ending in a dot all give
// application/octet-stream.
std::string attachment_mime_for_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  const std::string extension = ascii_lower(name.substr(dot + 1));
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
      {"webp", "image/webp"},     {"avif", "image/avif"}, {"bmp", "image/bmp"}, {"svg", "image/svg+xml"},
      {"pdf", "application/pdf"}, {"txt", "text/plain"},
  };
  for (const auto& [ext, mime] : kTypes) {
    if (extension == ext) return std::string(mime);
  }
  return "application/octet-stream";
}

std::expected<std::variant<MediaPickVideo, MediaPickFile>, std::string> stage_picked_attachment(
    MediaState& media, const std::filesystem::path& path) {
  // A path without a name to show is still accepted, under the name "Attachment".
  const std::string name = display_file_name(path).value_or("Attachment");
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(std::string(kCouldNotReadFile) + error.message());
  const bool video = video_mime_for_path(path).has_value();
  // Checked before staging, so a refused file gets no token. The limit itself is allowed:
  // 25,164,800 bytes pass, one more does not.
  if (!video && size > kAttachmentLimit) return std::unexpected(std::string(kAttachmentTooLarge));
  const std::uint64_t token = media.stage_media_files({path});
  if (video) return MediaPickVideo{token, name, static_cast<std::uint64_t>(size)};
  return MediaPickFile{token, name, attachment_mime_for_path(path)};
}

std::expected<void, std::string> bind_shell_commands(CommandBodies& bodies) {
  const std::pair<std::string_view, BodyResult (*)(CommandCall&)> rows[] = {
      {"editor_ready", editor_ready},
      {"editor_open_link", editor_open_link},
      {"media_take_file", media_take_file},
      {"media_set_playing", media_set_playing},
      {"media_stage_clipboard", media_stage_clipboard},
      {"media_cancel_ingest", media_cancel_ingest},
  };
  for (const auto& [name, body] : rows) {
    // The first name that fails to bind ends the loop with its error; the rows before it are not
    // unbound here.
    if (auto bound = bodies.bind(name, WindowBody(body)); !bound) return bound;
  }
  return {};
}

}  // namespace tarnix::desktop
