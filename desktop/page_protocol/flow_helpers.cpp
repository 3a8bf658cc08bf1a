#include "desktop/page_protocol/flow_helpers.hpp"

namespace tarnix::desktop {

bool notebook_states_differ(const NotebookState& a, const NotebookState& b) {
  // Member-wise equality: note equality, sort bytes, and cursor equality
  // (its "applied" member is a set, so its order never matters).
  return !(a.notes == b.notes && a.sort == b.sort && a.sync == b.sync);
}

bool note_lists_differ(const std::optional<std::vector<Note>>& previous, const std::vector<Note>& current) {
  return !previous || *previous != current;
}

std::string core_error_into_string(CoreError&& error) {
  CoreError taken = std::move(error);
  return core_error_text(taken);
}

std::string core_error_to_string(const CoreError& error) {
  return core_error_text(error);
}

std::string format_export_failed(platform::PlatformError&& error) {
  const platform::PlatformError taken = std::move(error);
  std::string out(kExportFailedPrefix);
  out.append(platform::display_platform_error(taken));
  return out;
}

}  // namespace tarnix::desktop
