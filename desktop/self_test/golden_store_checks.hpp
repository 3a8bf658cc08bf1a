#pragma once
// Golden-vector checks of the bucket client and the vault files. The
// components are reached through StoreGoldenParts so a test can swap one.
#include <chrono>
#include <filesystem>
#include <functional>

#include <boost/url/url_view.hpp>

#include "core/s3/s3_client.hpp"
#include "core/s3/s3_executor.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"
#include "desktop/self_test/golden_checks.hpp"

namespace tarnix::desktop {

struct StoreGoldenParts {
  std::function<S3HeaderMap(std::string_view method, boost::urls::url_view url, std::string_view region,
                            std::string_view service, const S3Credentials& credentials,
                            const S3HeaderMap& headers, std::span<const std::uint8_t> body,
                            std::chrono::system_clock::time_point time)>
      sign;
  std::function<std::expected<StoredObject, CoreError>(const S3Client&, std::string_view name,
                                                       std::span<const std::uint8_t> bytes)>
      put_object;
  std::function<std::expected<NotebookVault, CoreError>(const NotebookVault&, const VaultKey&)> export_form;
  std::function<std::expected<NotebookVault, CoreError>(const std::filesystem::path&)> read_vault;
};

StoreGoldenParts real_store_golden_parts();

CheckResult check_s3_vectors(const StoreGoldenParts& parts, const VaultKey& key);
CheckResult check_vault_file_vectors(const StoreGoldenParts& parts, const std::filesystem::path& data_dir,
                                     const VaultKey& key);

}  // namespace tarnix::desktop
