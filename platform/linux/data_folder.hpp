#pragma once
// The data folder's upkeep at start: the folder is made (or tightened to) mode
// 0700 so other local users see nothing of it, and the temporary files of
// atomic writes cut short by a crash are removed.
#include <filesystem>

#include "platform/base/errors.hpp"

namespace tarnix::platform {

// Creates the folder (mode 0700) when it is missing, else sets its mode to
// 0700, then removes the regular files directly in it whose names have the
// atomic writer's temporary form. Nothing else in it is touched.
PlatformStatus prepare_data_folder(const std::filesystem::path& folder);

}  // namespace tarnix::platform
