/*
 * Keeps the changing state of menu items, supplies the text and accelerators of predefined
 * entries, and parses accelerator strings and "&" labels. A change made from code stores the new
 * value first and then calls the observer, so the observer reads the new state from the item it
 * receives. The text functions keep no state, and parse_accelerator reports malformed input as
 * nullopt.
 */
#include "framework/api/menu.hpp"

#include <cctype>

namespace tarnix::framework {

MenuItem::MenuItem(std::string id, std::string text, std::optional<std::string> accelerator,
                   MenuItemKind kind, bool enabled, bool checked)
    : id_(std::move(id)),
      text_(std::move(text)),
      accelerator_(std::move(accelerator)),
      kind_(kind),
      enabled_(enabled),
      checked_(checked) {}

void MenuItem::set_enabled(bool enabled) {
  enabled_.store(enabled);
  notify();
}

std::optional<bool> MenuItem::is_checked() const {
  if (kind_ != MenuItemKind::Check) return std::nullopt;
  return checked_.load();
}

void MenuItem::set_checked(bool checked) {
  // A plain item has no checked state, so the call is ignored and the observer hears nothing.
  if (kind_ != MenuItemKind::Check) return;
  checked_.store(checked);
  // Called even when the value is the same as before. record_checked skips this step, so a toggle
  // by the user is not reported back to the implementation.
  notify();
}

void MenuItem::set_observer(Observer observer) {
  std::lock_guard lock(observer_mutex_);
  observer_ = std::move(observer);
}

void MenuItem::notify() {
  Observer observer;
  {
    std::lock_guard lock(observer_mutex_);
    // Copying lets the observer run without the lock, so it may call set_observer or change the
    // item. An observer replaced meanwhile can therefore still get one last call.
    observer = observer_;
  }
  if (observer) observer(*this);
}

std::string predefined_text(const Predefined& item) {
  // A text set on the item wins, even an empty one.
  if (item.text) return *item.text;
  switch (item.kind) {
    case PredefinedKind::Undo:
      return "Undo";
    case PredefinedKind::Redo:
      return "Redo";
    case PredefinedKind::Cut:
      return "Cu&t";
    case PredefinedKind::Copy:
      return "&Copy";
    case PredefinedKind::Paste:
      return "&Paste";
    case PredefinedKind::SelectAll:
      return "Select &All";
    case PredefinedKind::Quit:
      return "&Quit";
    case PredefinedKind::About:
      return "&About " + item.about.name;
  }
  return {};
}

std::optional<std::string> predefined_accelerator(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::Undo:
      return "CmdOrCtrl+Z";
    case PredefinedKind::Redo:
      return "CmdOrCtrl+Shift+Z";
    case PredefinedKind::Cut:
      return "CmdOrCtrl+X";
    case PredefinedKind::Copy:
      return "CmdOrCtrl+C";
    case PredefinedKind::Paste:
      return "CmdOrCtrl+V";
    case PredefinedKind::SelectAll:
      return "CmdOrCtrl+A";
    case PredefinedKind::Quit:
      return "CmdOrCtrl+Q";
    case PredefinedKind::About:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {
std::string lower(std::string_view s) {
  std::string r(s);
  // The cast matters: std::tolower is undefined for negative char values other than EOF.
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}
}  // namespace

// Reads the parts between "+" signs in turn: modifiers set flags and may come in any order, and
// exactly one key must close the text. "CmdOrCtrl+Shift+K" gives primary, shift and the key "k".
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::size_t pos = 0;
  bool have_key = false;
  while (pos <= text.size()) {
    std::size_t plus = text.find('+', pos);
    // "Ctrl++" names the plus key: a "+" directly after a separator is the key itself.
    if (plus == pos && pos < text.size()) plus = text.find('+', pos + 1);
    // For "Ctrl++" the second round starts at position 5, where the "+" itself stands; the search
    // from 6 finds nothing, so the part is "+".
    std::string_view part = text.substr(pos, plus == std::string_view::npos ? text.npos : plus - pos);
    // Refuses anything after the key, as in "K+Shift", and the empty text, whose only part is
    // empty.
    if (part.empty() || have_key) return std::nullopt;
    std::string name = lower(part);
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") {
      acc.primary = true;
    } else if (name == "shift") {
      acc.shift = true;
    } else if (name == "alt" || name == "option") {
      acc.alt = true;
    } else {
      // Length is counted in bytes, so a character that takes several bytes in UTF-8 goes to the
      // name list and is refused.
      if (part.size() == 1) {
        acc.key = name;
      } else {
        static const char* named[] = {"f1",       "f2",  "f3",     "f4",    "f5",    "f6",     "f7",
                                      "f8",       "f9",  "f10",    "f11",   "f12",   "delete", "backspace",
                                      "enter",    "tab", "escape", "space", "home",  "end",    "pageup",
                                      "pagedown", "up",  "down",   "left",  "right", "insert"};
        bool known = false;
        for (const char* n : named) known = known || name == n;
        if (!known) return std::nullopt;
        acc.key = name;
      }
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    pos = plus + 1;
    if (pos == text.size()) return std::nullopt;  // trailing "+"
  }
  // Modifiers alone, such as "Ctrl+Shift", are no accelerator.
  if (!have_key) return std::nullopt;
  return acc;
}

std::string to_mnemonic(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') {
      // Takes a doubled "&" as a pair, so its second half is not read as a marker: "A_B && &C"
      // becomes "A__B & _C".
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

std::string strip_access_key(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      // A pair leaves one "&" and a single marker leaves nothing: "Cu&t" gives "Cut", "A && B"
      // gives "A & B". Underscores pass through unchanged.
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace tarnix::framework
