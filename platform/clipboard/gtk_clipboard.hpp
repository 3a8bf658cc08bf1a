#pragma once
#include <memory>

#include "platform/base/scheduler_clock.hpp"
#include "platform/clipboard/clipboard_backend.hpp"

namespace tarnix::platform {

// The target that tells clipboard managers and history to skip a copy.
inline constexpr const char* kPasswordManagerHintTarget = "x-kde-passwordManagerHint";

// The GTK clipboard (the "CLIPBOARD" selection of the default display). Every
// GTK call runs on the GTK thread; callers on other threads wait for it only
// outside any lock. Sensitive copies offer the text targets plus
// x-kde-passwordManagerHint with the data "secret" and are never handed to a
// clipboard manager for storage. Images are read as PNG, files from
// text/uri-list.
std::shared_ptr<ClipboardBackend> create_gtk_clipboard_backend();

// The Clipboard service of this system: the GTK clipboard with clearing.
std::shared_ptr<Clipboard> create_gtk_clipboard(
    std::shared_ptr<SchedulerClock> clock = system_scheduler_clock());

}  // namespace tarnix::platform
