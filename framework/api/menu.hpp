#pragma once
// Menu descriptions and item handles. A menu bar is a plain description whose
// own items are shared handles: the handles keep the enabled and checked state
// (readable and settable from any thread) and tell the implementation about
// changes through an observer.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnix::framework {

enum class MenuItemKind { Plain, Check };

class MenuItem {
 public:
  using Observer = std::function<void(const MenuItem&)>;

  MenuItem(std::string id, std::string text, std::optional<std::string> accelerator, MenuItemKind kind,
           bool enabled, bool checked);

  const std::string& id() const { return id_; }
  const std::string& text() const { return text_; }
  const std::optional<std::string>& accelerator() const { return accelerator_; }
  MenuItemKind kind() const { return kind_; }

  bool is_enabled() const { return enabled_.load(); }
  void set_enabled(bool enabled);
  // The checked state of a check item; nullopt for a plain item.
  std::optional<bool> is_checked() const;
  void set_checked(bool checked);
  // Called by an implementation when the user toggled a check item.
  void record_checked(bool checked) { checked_.store(checked); }

  // The implementation's hook: called after every state change from code.
  void set_observer(Observer observer);

 private:
  void notify();

  std::string id_;
  std::string text_;
  std::optional<std::string> accelerator_;
  MenuItemKind kind_;
  std::atomic<bool> enabled_;
  std::atomic<bool> checked_;
  mutable std::mutex observer_mutex_;
  Observer observer_;
};

using MenuItemHandle = std::shared_ptr<MenuItem>;

enum class PredefinedKind { Undo, Redo, Cut, Copy, Paste, SelectAll, Quit, About };

struct AboutMetadata {
  std::string name;
  std::string version;
};

struct Separator {};

struct Predefined {
  PredefinedKind kind;
  std::optional<std::string> text;  // nullopt: the framework's own text
  AboutMetadata about;              // About only
};

struct MenuEntry;

struct Submenu {
  std::string text;  // "&" marks the access key
  std::vector<MenuEntry> entries;
};

struct MenuEntry {
  std::variant<MenuItemHandle, Separator, Predefined, Submenu> value;
};

struct MenuBar {
  std::vector<Submenu> menus;
};

// The framework's own text for a predefined item ("Cu&t", "&Copy", "E&xit", ...).
std::string predefined_text(const Predefined& item);
// The accelerator of a predefined item in "CmdOrCtrl+…" notation, or nullopt.
std::optional<std::string> predefined_accelerator(PredefinedKind kind);

// A parsed accelerator string.
struct Accelerator {
  bool primary = false;  // CmdOrCtrl / Ctrl
  bool shift = false;
  bool alt = false;
  std::string key;  // single character in lower case, or a key name ("F5", "Delete", ...)
};

// Parses "CmdOrCtrl+Shift+K", "Ctrl+,", "Alt+F4". Nullopt when malformed.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// Converts "&File" into the underscore mnemonic form "_File" ("&&" is a literal "&",
// "_" is doubled).
std::string to_mnemonic(std::string_view text);
// The text with its access-key marker removed.
std::string strip_access_key(std::string_view text);

}  // namespace tarnix::framework
