/*
 * Serves the embedded documents and answers the permission questions asked of the application
 * context. A document is found by path, unpacked with Brotli into a buffer of its recorded size
 * and given a MIME type by extension. Commands are checked against a table of window labels, URLs
 * against scope patterns. Nothing here modifies the context; failure comes back as a null pointer,
 * false or nullopt.
 */
#include "framework/api/context.hpp"

#include <brotli/decode.h>

namespace tarnix::framework {

const EmbeddedDocument* AppContext::find_document(std::string_view path) const {
  for (const auto& doc : documents) {
    // The match is exact, leading "/" included. The pointer refers into the documents vector and
    // lasts only while that vector is unchanged.
    if (doc.path == path) return &doc;
  }
  return nullptr;
}

bool AppContext::allows(std::string_view command, std::string_view label) const {
  auto it = allowed_commands.find(std::string(command));
  // A command missing from the table is refused for every window.
  return it != allowed_commands.end() && it->second.contains(std::string(label));
}

std::optional<std::string> decompress_document(const EmbeddedDocument& document) {
  std::string out(document.size, '\0');
  std::size_t out_size = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  // out_size goes in as the buffer's capacity and comes back as the bytes written. Data that
  // unpacks to more than the recorded size does not fit and fails; data that yields less is caught
  // by the size comparison.
  if (BrotliDecoderDecompress(document.brotli.size(), document.brotli.data(), &out_size, dst) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != document.size) {
    return std::nullopt;
  }
  return out;
}

std::string document_mime_type(std::string_view path) {
  auto ends_with = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".json")) return "application/json";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".webm")) return "video/webm";
  return "application/octet-stream";
}

std::string add_media_source(std::string_view csp, std::string_view source) {
  const std::string_view key = "media-src";
  std::size_t pos = 0;
  while (pos <= csp.size()) {
    std::size_t end = csp.find(';', pos);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view directive = csp.substr(pos, end - pos);
    std::size_t lead = directive.find_first_not_of(' ');
    // The name must be followed by a space or the directive's end, so a longer name that merely
    // starts with "media-src" is not taken for it.
    if (lead != std::string_view::npos && directive.substr(lead).starts_with(key) &&
        (directive.size() == lead + key.size() || directive[lead + key.size()] == ' ')) {
      // Inserts at the end of the directive, before its ";": adding "c" to "media-src a; img-src
      // b" gives "media-src a c; img-src b".
      std::string out(csp.substr(0, end));
      out += ' ';
      out += source;
      out += csp.substr(end);
      return out;
    }
    pos = end + 1;
  }
  std::string out(csp);
  if (!out.empty()) out += "; ";
  out += "media-src ";
  out += source;
  return out;
}

bool url_matches_scope(std::string_view url, std::string_view pattern) {
  auto lower = [](std::string_view s) {
    std::string r(s);
    for (char& c : r) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
  };
  // Compare the scheme part case-insensitively, the rest exactly.
  std::size_t colon = url.find(':');
  std::string normalized = colon == std::string_view::npos
                               ? std::string(url)
                               : lower(url.substr(0, colon)) + std::string(url.substr(colon));
  if (pattern.ends_with('*')) {
    return normalized.starts_with(pattern.substr(0, pattern.size() - 1));
  }
  return normalized == pattern;
}

}  // namespace tarnix::framework
