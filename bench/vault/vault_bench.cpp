// Opening and resealing a 50 MB vault payload against raw AES-256-GCM over the
// same bytes (decrypt + encrypt with preallocated buffers), and the cost of a
// PIN derivation and of a wrong-PIN login. Prints the ratio against the raw
// cipher; the target is at most 1.15.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/util/large_buffer.hpp"
#include "core/vault/pin.hpp"
#include "core/vault/seal.hpp"
#include "core/vault/vault.hpp"

namespace {

using namespace tarnix;

constexpr std::size_t kPayloadSize = 50'000'000;
constexpr std::string_view kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

struct Fixture {
  VaultKey key = new_vault_key();
  std::vector<std::uint8_t> plaintext;
  NotebookVault vault;
  Fixture() : plaintext(kPayloadSize) {
    fill_random(plaintext);
    vault = create_vault_document(plaintext, key, kPhrase).value();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool gcm(bool encrypt, const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* aad,
         int aad_len, const std::uint8_t* in, std::uint8_t* out, int len, std::uint8_t* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &n, aad, aad_len) == 1 &&
            EVP_CipherUpdate(ctx, out, &n, in, len) == 1;
  if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, out + len, &n) == 1;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// The peer: the same decrypt and encrypt with OpenSSL directly, no allocation.
void BM_RawAesGcmOpenAndSeal(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string label = payload_label(f.vault.id);
  const auto* aad = reinterpret_cast<const std::uint8_t*>(label.data());
  const LargeBytes& sealed = f.vault.payload;
  std::vector<std::uint8_t> plain(kPayloadSize + 16), out(kPayloadSize + 16);
  std::uint8_t tag[16];
  std::copy(sealed.end() - 16, sealed.end(), tag);
  for (auto _ : state) {
    if (!gcm(false, f.key.bytes().data(), sealed.data(), aad, static_cast<int>(label.size()),
             sealed.data() + 12, plain.data(), static_cast<int>(kPayloadSize), tag) ||
        !gcm(true, f.key.bytes().data(), sealed.data(), aad, static_cast<int>(label.size()), plain.data(),
             out.data(), static_cast<int>(kPayloadSize), tag)) {
      state.SkipWithError("raw AES-GCM failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kPayloadSize));
}

void BM_OpenAndResealPayload(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto plain = open_vault_payload(f.vault, f.key);
    auto resealed = reseal_vault_payload(f.vault, *plain, f.key);
    benchmark::DoNotOptimize(resealed->payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kPayloadSize));
}

void BM_PinDerivation(benchmark::State& state) {
  const std::vector<std::uint8_t> salt(16, 1);
  const std::string pin = "123456";
  for (auto _ : state) {
    auto key = pbkdf2_pin_kdf().derive({reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size()}, salt,
                                       kPinIterations);
    benchmark::DoNotOptimize(key.data());
  }
}

void BM_WrongPinLogin(benchmark::State& state) {
  UnlockConfig config = initial_unlock_config(new_vault_id());
  config.main.pin_slot =
      create_pin_slot(PinRole::Main, config.main.vault_id, new_vault_key(), "123456").value();
  for (auto _ : state) {
    auto result = unlock_with_pin(config, "654321");
    benchmark::DoNotOptimize(result.has_value());
  }
}

BENCHMARK(BM_RawAesGcmOpenAndSeal)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenAndResealPayload)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PinDerivation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrongPinLogin)->Unit(benchmark::kMillisecond);

// Keeps each run's mean real time so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // Keep freed blocks in the process, as a long-running program's heap does,
  // so that the numbers show the vault code and not the kernel handing out
  // fresh zeroed pages for every 50 MB buffer (very slow on some VMs).
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // The payload-sized blocks are mapped outside the heap: kept alike.
  keep_freed_large_blocks(std::size_t{512} << 20);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.times;
  const auto find = [&](std::string_view prefix) -> double {
    for (const auto& [name, time] : t) {
      if (name.rfind(prefix, 0) == 0) return time;
    }
    return 0;
  };
  const double raw = find("BM_RawAesGcmOpenAndSeal");
  const double ours = find("BM_OpenAndResealPayload");
  if (raw > 0 && ours > 0) {
    std::printf("\nopen + reseal of a 50 MB payload: %.2f ms; raw AES-256-GCM decrypt + encrypt: %.2f ms\n",
                ours, raw);
    std::printf("ratio: %.3fx (target <= 1.15x)\n", ours / raw);
  }
  const double pin = find("BM_PinDerivation");
  const double wrong = find("BM_WrongPinLogin");
  if (pin > 0 && wrong > 0) {
    std::printf(
        "one PIN derivation: %.1f ms; wrong-PIN login: %.1f ms (%.2f derivations' worth, expected 2)\n", pin,
        wrong, wrong / pin);
  }
  benchmark::Shutdown();
  return 0;
}
