/*
 * Answers video requests from the main window with ranges read from the open vault. A request
 * passes a window check, an origin check and a range header check; then serve_media_request builds
 * the reply through a reader taken from the current controller, and the result is recast as the
 * framework's response. The slot is shared with the code that fills it, so both its fields are
 * read under their locks.
 */
#include "desktop/program/media_handler.hpp"

#include "core/media/media_request.hpp"
#include "desktop/controller/media_vault.hpp"

namespace tarnix::desktop {

namespace {

framework::SchemeResponse to_scheme_response(MediaResponse response) {
  framework::SchemeResponse out;
  out.status = response.status;
  out.headers = std::move(response.headers);
  // Handed on as it lies: the server sends from it, and it wipes itself.
  out.secret_body =
      response.slices.empty() ? whole_secure_slices(std::move(response.body)) : std::move(response.slices);
  return out;
}

}  // namespace

framework::SchemeResponse answer_media_request(MediaHandlerSlot& slot,
                                               const framework::SchemeRequest& request) {
  if (request.label != "main") return to_scheme_response(media_empty_response(403, std::nullopt));
  const std::string app_origin = *slot.app_origin.lock();
  const auto origin_header = request.header("origin");
  const auto origin = kept_media_origin(
      origin_header ? std::optional<std::string_view>(*origin_header) : std::nullopt, {app_origin});
  std::optional<std::string> range_header = request.header("range");
  // A range header that is_header_text rejects counts as absent: the request goes on as one
  // without a range instead of being refused here.
  if (range_header && !is_header_text(*range_header)) range_header.reset();
  // The first lock guards the slot; the second turns the weak pointer into an owner for this
  // request. It gives null before the slot is filled or once the controller is gone, and the
  // reader below then answers Locked.
  std::shared_ptr<Controller> controller = slot.controller.lock()->lock();
  VideoRangeReader read;
  if (controller) {
    read = media_server_reader(controller);
  } else {
    read = [](const MediaId&, std::uint64_t,
              std::optional<std::uint64_t>) -> std::expected<VideoRange, MediaError> {
      return std::unexpected(MediaError{MediaErrorKind::Locked, {}});
    };
  }
  return to_scheme_response(serve_media_request(
      read, request.method, media_id_text_of_path(request.path),
      range_header ? std::optional<std::string_view>(*range_header) : std::nullopt, origin));
}

framework::SchemeHandler make_media_handler(std::shared_ptr<MediaHandlerSlot> slot) {
  return [slot = std::move(slot)](framework::SchemeRequest request, framework::Responder responder) {
    responder.respond(answer_media_request(*slot, request));
  };
}

}  // namespace tarnix::desktop
