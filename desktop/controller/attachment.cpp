/*
 * Turns an attachment's data URL into bytes with a file name, or an error text.
 */
#include "desktop/controller/attachment.hpp"

#include "core/url/link_policy.hpp"

namespace tarnix::desktop {

std::expected<AttachmentBytes, std::string> read_attachment(Controller& controller, std::string_view name,
                                                            std::string_view url) {
  // The lock is a temporary that ends with this condition, so decoding runs without holding it.
  if (controller.state().lock()->closing) return std::unexpected(std::string(kWindowClosing));
  auto bytes = url::decode_data_url(url);
  if (!bytes) return std::unexpected(std::string(kCouldNotReadAttachment));
  return AttachmentBytes{url::attachment_file_name(name), std::move(*bytes)};
}

}  // namespace tarnix::desktop
