#pragma once
// The settings window's Evernote import: the user picks one export file, the
// controller's import adds its new notes to the open vault, and the page gets
// the count added (null when the picker was closed).
#include <boost/asio/awaitable.hpp>

#include "desktop/shell/command_bodies.hpp"

namespace tarnix::desktop {

boost::asio::awaitable<BodyResult> settings_import_evernote(CommandCall call);

}  // namespace tarnix::desktop
