#pragma once
// The application context: identity, the embedded pages, the content security
// policy and the access table of the framework's own commands.

#include <memory>
#include <string_view>

#include "framework/api/context.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kProductName = "Tarnixleaf";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.kolvarine.tarnixleaf";
inline constexpr std::string_view kPackageName = "tarnix-desktop";
inline constexpr std::string_view kAssetScheme = "tarnixleaf";

// The policy every page is served under, word for word; the framework adds the
// loopback media origin to media-src at run time.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src data:; "
    "media-src tarnix-media: http://tarnix-media.localhost; connect-src ipc: http://ipc.localhost; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

// Builds the context. Runs on the start-up's context thread.
std::shared_ptr<framework::AppContext> generate_app_context();

}  // namespace tarnix::desktop
