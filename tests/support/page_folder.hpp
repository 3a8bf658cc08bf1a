#pragma once
// An application context whose embedded documents are the files of one folder,
// compressed at run time: test and benchmark pages without a build step.
#include <filesystem>
#include <memory>
#include <string>

#include "framework/api/context.hpp"

namespace tarnix::testing_support {

std::shared_ptr<framework::AppContext> context_with_pages(const std::string& identifier,
                                                          const std::filesystem::path& folder);

}  // namespace tarnix::testing_support
