#include "desktop/self_test/report_latch.hpp"

#include <cstdio>
#include <system_error>

namespace tarnix::desktop {

ReportSink console_report_sink() {
  ReportSink sink;
  sink.remove_folder = [](const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  sink.print = [](bool passed, std::string_view line) {
    std::FILE* stream = passed ? stdout : stderr;
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  };
  return sink;
}

bool ReportLatch::report(bool passed, std::string_view line) {
  if (taken_.exchange(true)) return false;
  if (sink_.remove_folder && !folder_.empty()) sink_.remove_folder(folder_);
  if (sink_.print) sink_.print(passed, line);
  if (sink_.end_process) sink_.end_process(passed ? 0 : 1);
  return true;
}

}  // namespace tarnix::desktop
