/*
 * Backs the CredentialBackend interface with a map guarded by one mutex. The overridden calls are
 * the path of the code under test and obey the injected failures; put and get are the tests' side
 * entrance and touch neither counters nor failures. The public fields can be reached without the
 * lock, so use them only while no other thread is calling in.
 */
#pragma once
// An in-memory credential facility for tests: blobs by target, with the
// number of calls so that tests can see what was never attempted.
#include <map>
#include <mutex>

#include "platform/base/credentials.hpp"

namespace tarnix::platform::testing {

class MemoryCredentials final : public CredentialBackend {
 public:
  std::expected<std::optional<SecureBytes>, PlatformError> read_blob(std::string_view target) override {
    std::lock_guard lock(mutex_);
    ++reads;
    // Counted before this check, so a failed read is an attempt too. The failure stays in force
    // until the test clears it.
    if (read_failure) return std::unexpected(*read_failure);
    auto it = blobs_.find(target);
    // A missing target is a success without a value, distinct from an error.
    if (it == blobs_.end()) return std::optional<SecureBytes>{};
    return std::optional<SecureBytes>(it->second);
  }
  PlatformStatus write_blob(std::string_view target, std::string_view user_name,
                            std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    ++writes;
    last_user_name = std::string(user_name);
    blobs_.insert_or_assign(std::string(target), secure_bytes(bytes));
    return {};
  }
  PlatformStatus delete_blob(std::string_view target) override {
    std::lock_guard lock(mutex_);
    if (delete_failure) return std::unexpected(*delete_failure);
    // Deleting an unknown target succeeds.
    if (auto it = blobs_.find(target); it != blobs_.end()) blobs_.erase(it);
    return {};
  }

  void put(std::string_view target, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    blobs_.insert_or_assign(std::string(target), secure_bytes(bytes));
  }
  std::optional<SecureBytes> get(std::string_view target) {
    std::lock_guard lock(mutex_);
    auto it = blobs_.find(target);
    if (it == blobs_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [target, blob] : blobs_) out.push_back(target);
    return out;
  }

  int reads = 0;
  int writes = 0;
  std::string last_user_name;
  std::optional<PlatformError> read_failure;
  std::optional<PlatformError> delete_failure;

 private:
  std::mutex mutex_;
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, SecureBytes, std::less<>> blobs_;
};

}  // namespace tarnix::platform::testing
