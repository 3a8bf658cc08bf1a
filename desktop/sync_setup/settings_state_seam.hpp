#pragma once
// Seam to the settings area: the settings window's whole state as JSON text,
// which the settings commands of the sync tab answer with after their flow.
// The settings area builds it and hands the builder in once at start-up
// (set_settings_state_json_builder); until then those commands end with
// kSettingsStateUnavailable, after their flow has run.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kSettingsStateUnavailable = "The settings state is not available.";

using SettingsStateJsonBuilder = std::function<std::expected<std::string, std::string>(Controller&)>;

void set_settings_state_json_builder(SettingsStateJsonBuilder builder);
std::expected<std::string, std::string> settings_state_json(Controller& controller);

}  // namespace tarnix::desktop
