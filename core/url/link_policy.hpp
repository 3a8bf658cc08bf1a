#pragma once
// What may leave the web view: links the user clicks, the app-origin rule of
// every window, and the bytes of inline "data:" attachments.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url_reader.hpp"

namespace tarnix::url {

// The application's own origin: the only one a window may navigate within.
inline constexpr std::string_view kAppScheme = "tarnixleaf";
inline constexpr std::string_view kAppHost = "localhost";

inline constexpr std::string_view kInvalidUrl = "Invalid URL.";
inline constexpr std::string_view kBlockedScheme = "Blocked unsupported URL scheme.";

// The serialisation of the link as read, which is what the opener gets, or
// "Invalid URL." / "Blocked unsupported URL scheme.". Opening the checked
// serialisation rather than the page's text keeps unread text (a stray tab,
// newline or backslash) away from the system's opener.
std::expected<std::string, std::string> check_link_url(std::string_view text);

// http, https and mailto.
bool is_web_link_scheme(const ParsedUrl& url);

// "tarnixleaf://localhost" with any port, path, query or fragment; scheme and
// host compared in ASCII lower case. Every other URL is refused.
bool is_app_host_url(const ParsedUrl& url);
bool is_app_host_url(std::string_view text);

// The bytes of a "data:" URL: Base64 (canonical, white space ignored) of any
// media type, or the percent-decoded text of a non-Base64 "data:image/" URL.
std::optional<std::vector<std::uint8_t>> decode_data_url(std::string_view text);

// The last component of an attachment's name ("/" and "\" both separate);
// "attachment" when there is none.
std::string attachment_file_name(std::string_view name);

}  // namespace tarnix::url
