/*
 * Builds the three kinds of security-details session and turns each into what the page shows. A
 * make function gathers the secrets once; build_sensitive_display then derives a view with a QR
 * image from the session, and write_sensitive_display_json appends that view as JSON, or null when
 * there is none. Building a view leaves the session unchanged, so it can be repeated after a mode
 * or PIN change.
 */
#include "desktop/dialogs/sensitive_session.hpp"

#include <numeric>

#include "core/json/base64.hpp"
#include "core/json/writer.hpp"
#include "core/pairing/pairing_pin.hpp"
#include "core/pairing/pairing_qr.hpp"
#include "core/pairing/pairing_text.hpp"

namespace tarnix::desktop {

SecureString join_words(const std::vector<SecureString>& words) {
  SecureString::Storage joined;
  std::size_t size = 0;
  // One extra byte per word covers the separator: "ab" and "cd" reserve 6 and use 5. Reserving up
  // front keeps the appends from reallocating, so the zeroing below covers the only buffer filled
  // here.
  for (const SecureString& w : words) size += w.view().size() + 1;
  joined.reserve(size);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined.append(words[i].view());
  }
  SecureString out(std::string_view(joined.data(), joined.size()));
  secure_zero(joined.data(), joined.size());
  return out;
}

SaveRecoverySession make_save_recovery_session(std::vector<SecureString> words, std::string fingerprint,
                                               RandomSource& random) {
  SaveRecoverySession s;
  // The phrase and the positions are derived first, since words is empty once it has been moved
  // below.
  s.phrase = join_words(words);
  s.spot_positions = pick_spot_positions(words.size(), random);
  s.words = std::move(words);
  s.fingerprint = std::move(fingerprint);
  return s;
}

RevealRecoverySession make_reveal_recovery_session(std::optional<std::vector<SecureString>> words,
                                                   std::optional<SecureString> legacy_code,
                                                   std::string fingerprint) {
  RevealRecoverySession s;
  // Words win over a legacy code when both are given; with neither, secret_text stays empty.
  if (words) {
    s.secret_text = join_words(*words);
  } else if (legacy_code) {
    s.secret_text = *legacy_code;
  }
  s.fingerprint = std::move(fingerprint);
  s.words = std::move(words);
  s.legacy_code = std::move(legacy_code);
  return s;
}

PairingSession make_pairing_session(json::VaultId vault_id, std::optional<VaultKey> vault_key,
                                    S3SyncConfig settings, SecureString secret_access_key, bool start_full) {
  PairingSession s;
  s.settings = std::move(settings);
  s.secret_access_key = std::move(secret_access_key);
  s.vault_id = vault_id;
  // A request for full mode without a vault key falls back to sync mode.
  s.full_mode = start_full && vault_key.has_value();
  s.vault_key = std::move(vault_key);
  return s;
}

std::string_view sensitive_window_title(const SensitiveSession& session) {
  // The case numbers are the positions of the alternatives in SensitiveSession; reordering them
  // would swap titles without a compile error.
  switch (session.index()) {
    case 0:
      return "Save Your Recovery Phrase";
    case 1:
      return "Current Recovery Key";
    default:
      return "Pair Another Device";
  }
}

// The image and its base64 form carry the same secret as the text, so each working buffer is
// zeroed once the next form has been made from it. A failed render gives no value.
std::optional<SecureString> make_qr_data_url(std::string_view text, std::uint32_t pixels_per_module) {
  auto png = render_pairing_qr_png(text, pixels_per_module);
  if (!png) return std::nullopt;
  std::string encoded = json::encode_base64(*png);
  secure_zero(png->data(), png->size());
  std::string_view prefix = "data:image/png;base64,";
  SecureString::Storage url;
  url.reserve(prefix.size() + encoded.size());
  url.append(prefix);
  url.append(encoded);
  secure_zero(encoded.data(), encoded.size());
  SecureString out(std::string_view(url.data(), url.size()));
  secure_zero(url.data(), url.size());
  return out;
}

namespace {

// Visited by the session's type, so a new alternative in the variant does not compile until it has
// an overload here.
struct ViewBuilder {
  SensitiveDisplay operator()(const SaveRecoverySession& s) const {
    return SaveRecoveryDisplay{s.words, s.fingerprint, make_qr_data_url(s.phrase.view(), 5),
                               s.spot_positions};
  }
  SensitiveDisplay operator()(const RevealRecoverySession& s) const {
    return RevealRecoveryDisplay{s.words, s.legacy_code, s.fingerprint,
                                 make_qr_data_url(s.secret_text.view(), 5), s.auto_hide_seconds};
  }
  SensitiveDisplay operator()(const PairingSession& s) const {
    PairingQrDisplay view;
    view.is_full_mode = s.full_mode;
    view.auto_hide_seconds = s.auto_hide_seconds;
    PairingMode mode = s.full_mode ? PairingMode::Full : PairingMode::Sync;
    // In sync mode the key is null even when the session holds one, so the payload is built
    // without it.
    const VaultKey* key = s.full_mode && s.vault_key ? &*s.vault_key : nullptr;
    auto payload = build_pairing_payload(mode, s.vault_id, key, s.settings, s.secret_access_key.view());
    if (payload) {
      view.qr_data_url = make_qr_data_url(payload->view(), 6);
    } else {
      // A payload error does not stop the view: the page gets the error text and no QR image.
      view.error_message = core_error_text(payload.error());
    }
    if (s.exported_pin) view.formatted_pin = format_pairing_pin(s.exported_pin->view());
    return view;
  }
};

void optional_secret(json::TextWriter& w, const std::optional<SecureString>& text) {
  if (text) {
    w.string(text->view());
  } else {
    w.null();
  }
}

void word_list(json::TextWriter& w, const std::vector<SecureString>& words) {
  w.begin_array();
  for (const SecureString& word : words) w.string(word.view());
  w.end_array();
}

// Writes only the members; the braces come from write_sensitive_display_json. Absent values are
// written as null rather than left out, so the keys of a kind stay the same.
struct ViewWriter {
  json::TextWriter& w;
  void operator()(const SaveRecoveryDisplay& v) const {
    w.key("kind").string("saveRecovery");
    w.key("words");
    word_list(w, v.words);
    w.key("fingerprint").string(v.fingerprint);
    w.key("qrDataUrl");
    optional_secret(w, v.qr_data_url);
    w.key("spotPositions").begin_array().u64(v.spot_positions[0]).u64(v.spot_positions[1]).end_array();
  }
  void operator()(const RevealRecoveryDisplay& v) const {
    w.key("kind").string("revealRecovery");
    w.key("words");
    if (v.words) {
      word_list(w, *v.words);
    } else {
      w.null();
    }
    w.key("legacyCode");
    optional_secret(w, v.legacy_code);
    w.key("fingerprint").string(v.fingerprint);
    w.key("qrDataUrl");
    optional_secret(w, v.qr_data_url);
    w.key("autoHideSeconds").u64(v.auto_hide_seconds);
  }
  void operator()(const PairingQrDisplay& v) const {
    w.key("kind").string("pairingQr");
    w.key("isFullMode").boolean(v.is_full_mode);
    w.key("qrDataUrl");
    optional_secret(w, v.qr_data_url);
    w.key("formattedPin");
    optional_secret(w, v.formatted_pin);
    w.key("autoHideSeconds").u64(v.auto_hide_seconds);
    w.key("errorMessage");
    if (v.error_message) {
      w.string(*v.error_message);
    } else {
      w.null();
    }
  }
};

}  // namespace

SensitiveDisplay build_sensitive_display(const SensitiveSession& session) {
  return std::visit(ViewBuilder{}, session);
}

// Shuffles all word indices with 16 random bytes and takes the first two, which are therefore
// distinct. Fewer than three words leave no choice: 2 gives {0, 1}, while 1 and 0 give {0, 0}.
std::array<std::size_t, 2> pick_spot_positions(std::size_t word_count, RandomSource& random) {
  if (word_count < 3) return {0, word_count == 0 ? 0 : word_count - 1};
  std::array<std::uint8_t, 16> b{};
  random.fill(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  std::vector<std::size_t> order(word_count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // With 24 words, i starts at 23 and uses b[7]; a byte of 200 gives j = 200 % 24 = 8 and swaps
  // entries 23 and 8. Stopping at 1 keeps the unsigned i from wrapping.
  for (std::size_t i = word_count - 1; i >= 1; --i) {
    std::size_t j = b[i % 16] % (i + 1);
    std::swap(order[i], order[j]);
  }
  std::size_t first = order[0];
  std::size_t second = order[1];
  // Ascending order pairs the first typed word with the earlier position in
  // verify_spot_check_words.
  if (first > second) std::swap(first, second);
  return {first, second};
}

void write_sensitive_display_json(const std::optional<SensitiveDisplay>& view, std::string& out) {
  if (!view) {
    out.append("null");
    return;
  }
  json::TextWriter w(out);
  w.begin_object();
  std::visit(ViewWriter{w}, *view);
  w.end_object();
}

}  // namespace tarnix::desktop
