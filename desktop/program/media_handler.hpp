#pragma once
// The handler of the loopback media road: requests of the main window's
// video elements answered from the open vault's stored videos. The framework
// checks the token and the Host and calls the handler on the connection's own
// thread, which is where the range is read.
#include <memory>
#include <string>

#include "core/util/guarded.hpp"
#include "desktop/controller/controller.hpp"
#include "framework/api/types.hpp"

namespace tarnix::desktop {

// Filled once the controller exists (the handler is made before it).
struct MediaHandlerSlot {
  Guarded<std::weak_ptr<Controller>> controller;  // the handler never keeps it alive
  Guarded<std::string> app_origin;  // the one origin answered with CORS headers
};

framework::SchemeHandler make_media_handler(std::shared_ptr<MediaHandlerSlot> slot);

// One request, answered on the calling thread.
framework::SchemeResponse answer_media_request(MediaHandlerSlot& slot,
                                               const framework::SchemeRequest& request);

}  // namespace tarnix::desktop
