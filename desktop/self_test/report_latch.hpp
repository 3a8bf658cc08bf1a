#pragma once
// The one report of a self-test run. Whoever reports first (the run's result
// or the time limit) removes the run's folder, prints the line and ends the
// process; every later report does nothing. Ending through the event loop
// leaves a window in which a second reporter could still arrive, so the latch,
// not the process exit, decides.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarnix::desktop {

struct ReportSink {
  // Removes the run's folder and everything in it; errors are ignored.
  std::function<void(const std::filesystem::path&)> remove_folder;
  // Writes the whole line and its line break to standard output (passed) or
  // standard error (failed).
  std::function<void(bool passed, std::string_view line)> print;
  // Ends the process with the status.
  std::function<void(int status)> end_process;
};

// remove_all ignoring errors; fputs and fflush on stdout / stderr; no end.
ReportSink console_report_sink();

class ReportLatch {
 public:
  ReportLatch(std::filesystem::path folder, ReportSink sink)
      : folder_(std::move(folder)), sink_(std::move(sink)) {}

  // Reports once; true when this call made the report.
  bool report(bool passed, std::string_view line);
  bool reported() const { return taken_.load(); }

 private:
  std::filesystem::path folder_;
  ReportSink sink_;
  std::atomic<bool> taken_{false};
};

}  // namespace tarnix::desktop
