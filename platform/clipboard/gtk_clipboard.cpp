/*
 * Offers sensitive text through the GTK clipboard and reads text, images and files from it. The
 * backend methods hand their GTK work to the GTK thread, through run_on_gtk_thread when they need
 * a result and post_to_gtk_thread when they do not. GtkSide tracks ownership by change number:
 * placing a copy records its number, release() resets it when GTK lets the copy go, and a clear
 * goes ahead only if the number still matches. ClearingClipboard adds the timing on top.
 */
#include "platform/clipboard/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <cstring>

#include "platform/clipboard/clearing_clipboard.hpp"
#include "platform/clipboard/gtk_thread.hpp"

namespace tarnix::platform {
namespace {

constexpr guint kTextInfo = 1;
constexpr guint kHintInfo = 2;

// Touched only on the GTK thread.
struct GtkSide {
  // Incremented before use, so the first copy gets 1 and 0 stays free to mean none.
  std::uint64_t last_change = 0;
  // The change number of the sensitive copy this process still owns; 0 once
  // another application (or an ordinary copy) has replaced it.
  std::uint64_t owned_change = 0;
};

// The data behind one sensitive copy, owned by the GTK clipboard until it
// calls release().
struct SensitiveCopy {
  // Shared so that release() can still reach it if GTK holds the copy longer than the backend
  // lives.
  std::shared_ptr<GtkSide> side;
  std::uint64_t change;
  SecureString text;
};

GtkClipboard* system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display == nullptr ? nullptr : gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

// GTK calls this when an application asks for one of the offered targets, so the text must stay
// alive until release(). The info value registered with the target tells the hint from the text.
void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  const auto* copy = static_cast<const SensitiveCopy*>(owner);
  if (info == kHintInfo) {
    static constexpr guchar kSecret[] = {'s', 'e', 'c', 'r', 'e', 't'};
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, kSecret, sizeof kSecret);
  } else {
    gtk_selection_data_set_text(data, copy->text.data(), static_cast<gint>(copy->text.size()));
  }
}

void release(GtkClipboard*, gpointer owner) {
  auto* copy = static_cast<SensitiveCopy*>(owner);
  // Compares first so that releasing an old copy cannot reset the number of a newer one.
  if (copy->side->owned_change == copy->change) copy->side->owned_change = 0;
  delete copy;
}

std::expected<std::uint64_t, PlatformError> put_on_gtk_thread(const std::shared_ptr<GtkSide>& side,
                                                              SecureString text) {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr)
    return std::unexpected(PlatformError::message("Could not open the clipboard: no display."));
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kTextInfo);
  gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordManagerHintTarget), 0, kHintInfo);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  auto* copy = new SensitiveCopy{side, ++side->last_change, std::move(text)};
  // Replacing an earlier copy of ours runs its release() inside this call.
  const bool placed =
      gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide, release, copy);
  // GTK keeps its own list of the targets, so the table can go whether or not the copy was placed.
  gtk_target_table_free(targets, count);
  if (!placed) {
    // GTK ignores the callbacks when it refuses the data, so release() will not free the copy.
    delete copy;
    return std::unexpected(PlatformError::message("Could not write to the clipboard."));
  }
  // No gtk_clipboard_set_can_store: a clipboard manager must not keep a secret after we exit.
  side->owned_change = copy->change;
  return copy->change;
}

std::optional<std::vector<std::uint8_t>> selection_bytes(GtkClipboard* clipboard, GdkAtom target) {
  // Runs the main loop while it waits for the data, so other GTK events may be handled before it
  // returns.
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, target);
  if (data == nullptr) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes;
  const gint length = gtk_selection_data_get_length(data);
  // The length is negative when the data could not be retrieved; that and empty data both give
  // none.
  if (length > 0) {
    const guchar* raw = gtk_selection_data_get_data(data);
    bytes.emplace(raw, raw + length);
  }
  gtk_selection_data_free(data);
  return bytes;
}

std::optional<ClipboardImage> image_on_gtk_thread() {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return std::nullopt;
  // A PNG offered as such is passed on unchanged.
  if (auto png = selection_bytes(clipboard, gdk_atom_intern_static_string("image/png"))) {
    return ClipboardImage{std::move(*png)};
  }
  // Otherwise GTK decodes a format it knows and the pixels are encoded as PNG, so this path gives
  // PNG bytes too.
  GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(clipboard);
  if (pixbuf == nullptr) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  std::optional<ClipboardImage> image;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(buffer);
    image = ClipboardImage{std::vector<std::uint8_t>(begin, begin + size)};
    g_free(buffer);
  }
  g_object_unref(pixbuf);
  return image;
}

std::vector<std::filesystem::path> files_on_gtk_thread() {
  std::vector<std::filesystem::path> files;
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return files;
  gchar** uris = gtk_clipboard_wait_for_uris(clipboard);
  if (uris == nullptr) return files;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    // Only local files; other URIs are not files we can stage.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      files.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return files;
}

class GtkClipboardBackend final : public ClipboardBackend {
 public:
  std::expected<std::uint64_t, PlatformError> put_sensitive_text(std::string_view text) override {
    auto result = run_on_gtk_thread([side = side_, text = SecureString(text)]() mutable {
      return put_on_gtk_thread(side, std::move(text));
    });
    // The outer result covers the hand-over to the GTK thread; an error from put_on_gtk_thread
    // sits in the inner one and is passed on with its own message.
    if (!result) return std::unexpected(PlatformError::message("Could not write to the clipboard."));
    return std::move(*result);
  }

  void clear_if_unchanged(std::uint64_t change) override {
    // The closure shares ownership of the side, so it stays valid if the backend goes first.
    // Testing the number on the GTK thread, where release() also runs, leaves no gap between test
    // and clear. The clear runs release(), which resets the number, so a repeat does nothing.
    post_to_gtk_thread([side = side_, change] {
      GtkClipboard* clipboard = system_clipboard();
      if (clipboard != nullptr && change != 0 && side->owned_change == change) gtk_clipboard_clear(clipboard);
    });
  }

  std::optional<SecureString> read_text() override {
    auto text = run_on_gtk_thread([]() -> std::optional<SecureString> {
      GtkClipboard* clipboard = system_clipboard();
      if (clipboard == nullptr) return std::nullopt;
      gchar* raw = gtk_clipboard_wait_for_text(clipboard);
      if (raw == nullptr) return std::nullopt;
      SecureString copy(raw);
      // g_free does not wipe memory, so the plain copy from GTK is zeroed first.
      secure_zero(raw, std::strlen(raw));
      g_free(raw);
      return copy;
    });
    return text ? std::move(*text) : std::nullopt;
  }

  std::optional<ClipboardImage> read_image() override {
    auto image = run_on_gtk_thread(image_on_gtk_thread);
    return image ? std::move(*image) : std::nullopt;
  }

  std::vector<std::filesystem::path> read_files() override {
    auto files = run_on_gtk_thread(files_on_gtk_thread);
    return files ? std::move(*files) : std::vector<std::filesystem::path>{};
  }

 private:
  std::shared_ptr<GtkSide> side_ = std::make_shared<GtkSide>();
};

}  // namespace

std::shared_ptr<ClipboardBackend> create_gtk_clipboard_backend() {
  return std::make_shared<GtkClipboardBackend>();
}

std::shared_ptr<Clipboard> create_gtk_clipboard(std::shared_ptr<SchedulerClock> clock) {
  return std::make_shared<ClearingClipboard>(create_gtk_clipboard_backend(), std::move(clock));
}

}  // namespace tarnix::platform
