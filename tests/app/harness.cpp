#include "tests/app/harness.hpp"

#include <brotli/encode.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/app/app_context.hpp"
#include "framework/gtk/gtk_app.hpp"

namespace tarnix::apptest {

namespace {
// Compressed documents must outlive the context that points at them.
std::vector<std::vector<std::uint8_t>>& storage() {
  static std::vector<std::vector<std::uint8_t>> blobs;
  return blobs;
}
}  // namespace

std::shared_ptr<fw::AppContext> test_context(const std::string& identifier) {
  auto context = tarnix::desktop::generate_app_context();
  context->identifier = identifier;
  context->documents.clear();
  context->missing_documents.clear();
  storage().reserve(64);
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(TARNIX_SOURCE_DIR) + "/tests/app/pages")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::vector<std::uint8_t> out(size);
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    storage().push_back(std::move(out));
    const auto& blob = storage().back();
    context->documents.push_back(fw::EmbeddedDocument{"/" + entry.path().filename().string(),
                                                      std::span(blob.data(), blob.size()), text.size()});
  }
  return context;
}

int run_app(fw::AppBuilder builder, std::shared_ptr<const fw::AppContext> context, unsigned limit_seconds) {
  auto setup = builder.setup;
  builder.setup = [setup, limit_seconds](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    auto* weak = new std::weak_ptr<fw::App>(app);
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, limit_seconds,
        +[](gpointer data) -> gboolean {
          if (auto app = static_cast<std::weak_ptr<fw::App>*>(data)->lock()) app->exit(124);
          return G_SOURCE_REMOVE;
        },
        weak, +[](gpointer data) { delete static_cast<std::weak_ptr<fw::App>*>(data); });
    return setup ? setup(app) : std::expected<void, fw::Error>{};
  };
  auto runner = fw::gtk::build_app(std::move(builder), std::move(context), {"tarnix-app-test"});
  if (!runner) return -1;
  auto result = (*runner)->run({});
  return result ? *result : -1;
}

fw::WindowConfig test_window(const std::string& label, const std::string& document,
                             std::shared_ptr<std::vector<std::string>> refused) {
  fw::WindowConfig config;
  config.label = label;
  config.document = document;
  config.title = "test " + label;
  config.width = 480;
  config.height = 320;
  config.navigation_guard = [refused](const std::string& url) {
    bool ok = url.starts_with("tarnixleaf://localhost/");
    if (!ok && refused) refused->push_back(url);
    return ok;
  };
  return config;
}

boost::json::value parse(const std::string& json) {
  boost::system::error_code ec;
  auto value = boost::json::parse(json, ec);
  return ec ? boost::json::value() : value;
}

bool have_display() {
  return std::getenv("DISPLAY") != nullptr;
}

}  // namespace tarnix::apptest
