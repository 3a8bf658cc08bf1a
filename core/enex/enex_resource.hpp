#pragma once
// One attachment of an imported note, and the per-note table that holds them.

#include <functional>
#include <map>
#include <string>

namespace tarnix {

struct EnexResource {
  std::string mime;         // as written in the export, or "application/octet-stream"
  std::string file_name;    // as written in the export, or "Attachment"
  std::string data_base64;  // standard base64 with '=' padding, no line breaks

  friend bool operator==(const EnexResource&, const EnexResource&) = default;
};

// Keyed by the lower-case hexadecimal MD5 of the attachment's bytes.
using EnexResourceTable = std::map<std::string, EnexResource, std::less<>>;

}  // namespace tarnix
