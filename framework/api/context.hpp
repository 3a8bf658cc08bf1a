#pragma once
// The application context: identity, embedded documents, content security
// policy and the access table of the framework's own commands. Built once
// before the application and never changed afterwards.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::framework {

// One document stored Brotli-compressed inside the program.
struct EmbeddedDocument {
  std::string path;  // with a leading "/", e.g. "/index.html"
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // decompressed size
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string asset_scheme = "tarnixleaf";  // documents at <scheme>://localhost/<path>
  std::string csp;                          // sent with every document
  std::vector<EmbeddedDocument> documents;
  std::vector<std::string> missing_documents;  // expected but not embedded in this build
  // For every framework command ("plugin:<plugin>|<command>") the window labels allowed to call it.
  std::map<std::string, std::set<std::string>> allowed_commands;
  // URL patterns ("https://*") the opener's page command may open.
  std::vector<std::string> opener_scope;

  const EmbeddedDocument* find_document(std::string_view path) const;
  bool allows(std::string_view command, std::string_view label) const;
  std::string app_origin() const { return asset_scheme + "://localhost"; }
};

// Decompresses one embedded document; nullopt when the data is damaged.
std::optional<std::string> decompress_document(const EmbeddedDocument& document);

// The MIME type served for a document path, by its extension.
std::string document_mime_type(std::string_view path);

// Adds a source to the media-src directive of a policy (appends the directive
// when the policy has none). Leaves every other directive byte for byte.
std::string add_media_source(std::string_view csp, std::string_view source);

// Whether a URL matches one scope pattern ("mailto:*", "https://*"): a trailing
// "*" matches any rest; otherwise the match is exact. Scheme compared in lower case.
bool url_matches_scope(std::string_view url, std::string_view pattern);

}  // namespace tarnix::framework
