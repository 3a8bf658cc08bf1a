#pragma once
// The program's pages, compressed with Brotli at build time.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/api/context.hpp"

namespace tarnix::desktop {

const std::vector<framework::EmbeddedDocument>& embedded_documents();
// Documents of the application that this build does not carry yet.
const std::vector<std::string>& missing_documents();

}  // namespace tarnix::desktop
