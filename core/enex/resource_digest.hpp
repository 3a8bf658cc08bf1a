#pragma once
// The key of an attachment: the MD5 of the bytes its base64 text holds.

#include <optional>
#include <string>

namespace tarnix::enex {

// Removes the white space the lenient base64 form allows (tab, LF, FF, CR,
// space) from `text` in place, checks that the rest is canonical base64, and
// gives the MD5 of the bytes it holds in lower-case hex; none when the text
// is not such base64. The checked text is what encoding the bytes would give.
std::optional<std::string> base64_md5(std::string& text);

}  // namespace tarnix::enex
