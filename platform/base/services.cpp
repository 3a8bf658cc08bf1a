// Anchors the interface header in the build so that it is compiled on its own.
#include "platform/base/services.hpp"
