/*
 * Checks a chosen video, copies it into the open vault's media store and reports progress to the
 * page on the way. The list import runs the single import for one path after another, with the
 * same token and cancel flag. During a copy, the store's progress callback goes through a reporter
 * that both throttles events and carries the cancel answer back.
 */
#include "desktop/controller/media_ingest.hpp"

#include "core/media/video_import.hpp"
#include "desktop/controller/media_uploads.hpp"
#include "desktop/controller/media_vault.hpp"

namespace tarnix::desktop {

namespace {

// Sends an "ingest" event when 150 ms have passed since the last one (the
// first call always sends), then answers whether to go on.
class IngestReporter {
 public:
  // Starting one second in the past puts the first call beyond the interval. now() reads
  // controller_, so that member must stay declared before last_.
  IngestReporter(Controller& controller, std::uint64_t token, std::uint64_t total, CancelFlag cancel)
      : controller_(controller),
        token_text_(std::to_string(token)),
        total_(total),
        cancel_(std::move(cancel)),
        last_(now() - std::chrono::seconds(1)) {}

  bool operator()(std::uint64_t done) {
    const auto at = now();
    // Measured from the last event sent, not the last call: calls at 0, 100 and 160 ms send at 0
    // and 160, and the next is due from 310.
    if (at - last_ >= kIngestEventInterval) {
      last_ = at;
      if (const auto& ui = controller_.services().ui) {
        json::Object event;
        event.emplace("kind", json::Value("ingest"));
        event.emplace("token", json::Value(token_text_));
        event.emplace("done", json::Value(done));
        event.emplace("total", json::Value(total_));
        ui->send_media_event(json::Value(std::move(event)));
      }
    }
    // Read on each call, also when no event was due, so throttling does not delay a cancel. The
    // flag is dereferenced untested and must not be null.
    return !cancel_->load();
  }

 private:
  std::chrono::steady_clock::time_point now() const {
    const auto& clock = controller_.services().clock;
    return clock ? clock->steady_now() : std::chrono::steady_clock::now();
  }

  Controller& controller_;
  std::string token_text_;
  std::uint64_t total_;
  CancelFlag cancel_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

std::expected<MediaItem, std::string> import_one_video(const std::shared_ptr<Controller>& controller,
                                                       const std::filesystem::path& path, std::uint64_t token,
                                                       const CancelFlag& cancel) {
  // Type and size are checked before the store is bound, so an unsuitable file is refused without
  // touching the vault.
  auto mime = video_mime_for_path(path);
  if (!mime) return std::unexpected(std::string(kChooseVideo));
  auto size = check_video_file(path);
  if (!size) return std::unexpected(std::move(size.error()));
  auto bound = bind_media_store(*controller);
  if (!bound) return std::unexpected(media_error_message(bound.error()));
  IngestReporter reporter(*controller, token, *size, cancel);
  auto imported = import_video_file(*(*bound)->store, (*bound)->vault_key, path, *mime, *size,
                                    [&reporter](std::uint64_t done) { return reporter(done); });
  if (!imported) return std::unexpected(std::move(imported.error()));
  ensure_media_upload_worker(controller);
  return MediaItem{media_id_hex(imported->id), std::move(imported->name), std::move(imported->mime),
                   imported->size};
}

std::expected<std::vector<MediaItem>, std::string> import_staged_videos(
    const std::shared_ptr<Controller>& controller, const std::vector<std::filesystem::path>& paths,
    std::uint64_t token, const CancelFlag& cancel) {
  std::vector<MediaItem> items;
  for (const auto& path : paths) {
    if (!video_mime_for_path(path)) continue;
    auto item = import_one_video(controller, path, token, cancel);
    // The error text takes the place of the list, and the remaining paths are not tried.
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace tarnix::desktop
