#pragma once
// The page's command for the small copy of a picture already in a note:
// `media_held_picture_copy` {id, length, sha256} answers the copy's data URL,
// or null when there is none (see held_picture_copy.hpp).
#include <boost/asio/awaitable.hpp>
#include <optional>

#include "core/util/secure.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/program/held_picture_copy.hpp"
#include "desktop/shell/command_bodies.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kInvalidHeldPicture = "Invalid picture.";

// The data URL the name stands for in the open vault's notebook: the one the
// last save kept when it stands for the stored payload, else the stored
// payload opened again. None without an open vault, or when it is not there.
// Blocking (it may open the payload): run it on a blocking pool.
std::optional<SecureString> held_picture_url(Controller& controller, const HeldPictureName& name);

boost::asio::awaitable<BodyResult> media_held_picture_copy(CommandCall call);

}  // namespace tarnix::desktop
