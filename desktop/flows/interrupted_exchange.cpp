/*
 * Finds out from which of the three vault files exist how far an exchange got, and moves the
 * left-over file to the name that is free. It makes at most one rename, and any lookup error stops
 * it before that.
 */
#include "desktop/flows/interrupted_exchange.hpp"

#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/flow_files.hpp"
#include "platform/base/paths.hpp"
#include "platform/linux/atomic_file.hpp"

namespace tarnix::desktop {

std::expected<ExchangeRepair, std::string> finish_interrupted_exchange(
    const FlowFiles& files, const std::filesystem::path& data_dir) {
  const auto restoring = platform::restoring_vault_file_path(data_dir);
  const auto main = vault_file_path(data_dir, false);
  const auto previous = platform::previous_vault_file_path(data_dir);
  auto read_error = [](std::error_code ec) { return std::string(kCouldNotReadVault) + io_error_text(ec); };

  auto left_over = file_exists(files, restoring);
  if (!left_over) return std::unexpected(read_error(left_over.error()));
  if (!*left_over) return ExchangeRepair::None;

  auto has_main = file_exists(files, main);
  if (!has_main) return std::unexpected(read_error(has_main.error()));
  std::filesystem::path target;
  ExchangeRepair repair = ExchangeRepair::LeftInPlace;
  // The main file is looked at first, so when both are missing the left-over becomes the main
  // vault and the previous one is not even looked up.
  if (!*has_main) {
    target = main;
    repair = ExchangeRepair::MovedToMain;
  } else {
    auto has_previous = file_exists(files, previous);
    if (!has_previous) return std::unexpected(read_error(has_previous.error()));
    // With both names taken there is no free place to move to.
    if (*has_previous) return ExchangeRepair::LeftInPlace;
    target = previous;
    repair = ExchangeRepair::MovedToPrevious;
  }
  // The lookups may be out of date by now. A file that has appeared at the target since then makes
  // the rename fail instead of being overwritten.
  if (auto ec = platform::rename_no_replace(restoring, target, files.atomic); ec)
    return std::unexpected(std::string(kCouldNotFinishRestore) + io_error_text(ec));
  return repair;
}

}  // namespace tarnix::desktop
