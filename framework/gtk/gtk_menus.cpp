/*
 * Builds a GTK menu bar for each window from one shared menu description and acts on clicks in it.
 * set_menu stores the description and has attach_menubar rebuild every window's bar, with
 * fill_menu making the widgets level by level. Each window records which widget stands for which
 * item, so that refresh_item can carry a changed item to all its widgets. A click arrives in
 * on_item_activate, which runs a predefined action or delivers the item's id as a menu event.
 * While widgets are changed from code, updating_menu_ keeps the signals this sets off from
 * counting as clicks. Building and refreshing run on the main loop.
 */
#include "framework/gtk/gtk_app_impl.hpp"

namespace tarnix::framework::gtk {

namespace {

// A key of one character is converted by its code, and a named key goes through the table. Any
// other name gets a capital F as its first letter, so "f5" becomes "F5". A name GDK does not know
// yields GDK_KEY_VoidSymbol, which fill_menu checks for before it binds anything.
guint accelerator_key(const Accelerator& acc) {
  if (acc.key.size() == 1) {
    // Through unsigned char, so that a byte above 127 does not turn into a huge code by sign
    // extension.
    unsigned char c = static_cast<unsigned char>(acc.key[0]);
    return gdk_unicode_to_keyval(c);
  }
  static const std::map<std::string, const char*> names = {
      {"delete", "Delete"},  {"backspace", "BackSpace"}, {"enter", "Return"}, {"tab", "Tab"},
      {"escape", "Escape"},  {"space", "space"},         {"home", "Home"},    {"end", "End"},
      {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},  {"up", "Up"},        {"down", "Down"},
      {"left", "Left"},      {"right", "Right"},         {"insert", "Insert"}};
  if (auto it = names.find(acc.key); it != names.end()) return gdk_keyval_from_name(it->second);
  std::string name = acc.key;
  name[0] = 'F';
  return gdk_keyval_from_name(name.c_str());
}

// The primary modifier is Control here, and Alt is GDK's MOD1. Primary with Shift gives 4 | 1 = 5.
GdkModifierType accelerator_mods(const Accelerator& acc) {
  int mods = 0;
  if (acc.primary) mods |= GDK_CONTROL_MASK;
  if (acc.shift) mods |= GDK_SHIFT_MASK;
  if (acc.alt) mods |= GDK_MOD1_MASK;
  return static_cast<GdkModifierType>(mods);
}

// The editing items act on the page. Their keys are the page's own: GTK runs a
// window's accelerators before the focused web view sees a key, so binding
// them would keep Ctrl+A/C/V and the rest from the page's key handling. These
// items show their keys but leave them to the web view.
bool key_belongs_to_page(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::Undo:
    case PredefinedKind::Redo:
    case PredefinedKind::Cut:
    case PredefinedKind::Copy:
    case PredefinedKind::Paste:
    case PredefinedKind::SelectAll:
      return true;
    case PredefinedKind::Quit:
    case PredefinedKind::About:
      return false;
  }
  // The switch has no default case, so a compiler can warn when a new kind is not listed. This
  // line only serves a value outside the enumeration.
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Menus

std::expected<void, Error> GtkAppImpl::set_menu(MenuBar menu) {
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, menu = std::move(menu)]() mutable {
    self->menu_ = std::move(menu);
    for (auto& [label, rec] : self->windows_) self->attach_menubar(rec.get());
  });
  return {};
}

void GtkAppImpl::attach_menubar(WindowRec* rec) {
  // Destroying the old bar takes its items with it, and their signal connections then delete the
  // ItemBinding objects.
  if (rec->menubar) {
    gtk_widget_destroy(rec->menubar);
    rec->menubar = nullptr;
  }
  // The list holds plain widget pointers, which dangle once the bar is destroyed. It is cleared
  // even when no new bar follows, so refresh_item finds nothing stale.
  rec->menu_widgets.clear();
  if (!menu_ || !rec->shows_menu_bar) return;
  rec->menubar = gtk_menu_bar_new();
  for (const auto& submenu : menu_->menus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(to_mnemonic(submenu.text).c_str());
    GtkWidget* shell = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(shell), rec->accel);
    fill_menu(shell, submenu.entries, rec);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), shell);
    gtk_menu_shell_append(GTK_MENU_SHELL(rec->menubar), top);
  }
  gtk_box_pack_start(GTK_BOX(rec->box), rec->menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(rec->menubar);
}

// Adds one widget per entry to the given menu and calls itself for submenus. The window record is
// passed down so that entries at every depth share its accelerator group and its widget list.
void GtkAppImpl::fill_menu(GtkWidget* shell, const std::vector<MenuEntry>& entries, WindowRec* rec) {
  for (const auto& entry : entries) {
    GtkWidget* widget = nullptr;
    std::optional<std::string> accelerator;
    bool caption_only = false;
    // Ownership passes to the signal connection at the end of the loop. The branches that skip
    // that connection, separators and submenus, have to delete the binding themselves.
    auto* binding = new ItemBinding{this, rec, {}, std::nullopt};
    if (const auto* item = std::get_if<MenuItemHandle>(&entry.value)) {
      const MenuItemHandle& handle = *item;
      if (handle->kind() == MenuItemKind::Check) {
        widget = gtk_check_menu_item_new_with_mnemonic(to_mnemonic(handle->text()).c_str());
        // Set before the activate handler is connected, so the initial state can't be taken for a
        // click.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), handle->is_checked().value_or(false));
      } else {
        widget = gtk_menu_item_new_with_mnemonic(to_mnemonic(handle->text()).c_str());
      }
      gtk_widget_set_sensitive(widget, handle->is_enabled());
      accelerator = handle->accelerator();
      binding->item = handle;
      rec->menu_widgets.emplace_back(handle.get(), widget);
      // The app keeps its items through menu_, so a strong pointer to the app in an item's
      // observer would form a cycle. The item may change on another thread; the widgets are
      // touched only after the hop to the main loop, and only if app and item both still exist.
      std::weak_ptr<GtkAppImpl> weak_app = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
      std::weak_ptr<MenuItem> weak_item = handle;
      handle->set_observer([weak_app, weak_item](const MenuItem&) {
        post_to_main([weak_app, weak_item] {
          auto app = weak_app.lock();
          auto item = weak_item.lock();
          if (app && item) app->refresh_item(item.get());
        });
      });
    } else if (std::holds_alternative<Separator>(entry.value)) {
      delete binding;
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), gtk_separator_menu_item_new());
      continue;
    } else if (const auto* predefined = std::get_if<Predefined>(&entry.value)) {
      widget = gtk_menu_item_new_with_mnemonic(to_mnemonic(predefined_text(*predefined)).c_str());
      accelerator = predefined_accelerator(predefined->kind);
      caption_only = key_belongs_to_page(predefined->kind);
      binding->predefined = *predefined;
    } else if (const auto* submenu = std::get_if<Submenu>(&entry.value)) {
      delete binding;
      widget = gtk_menu_item_new_with_mnemonic(to_mnemonic(submenu->text).c_str());
      GtkWidget* inner = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(inner), rec->accel);
      fill_menu(inner, submenu->entries, rec);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), inner);
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
      continue;
    }
    if (accelerator) {
      if (auto parsed = parse_accelerator(*accelerator)) {
        guint key = accelerator_key(*parsed);
        // An accelerator that can't be parsed or has no known key is left out, and the item still
        // works by mouse.
        if (key != 0 && key != GDK_KEY_VoidSymbol) {
          if (caption_only) {
            // Writing the key into the label only shows it. Nothing is added to the accelerator
            // group, so GTK does not intercept the key.
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
            if (GTK_IS_ACCEL_LABEL(label))
              gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, accelerator_mods(*parsed));
          } else {
            gtk_widget_add_accelerator(widget, "activate", rec->accel, key, accelerator_mods(*parsed),
                                       GTK_ACCEL_VISIBLE);
          }
        }
      }
    }
    // The binding lives as long as this connection, and the destroy function frees it along with
    // the widget.
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkWidget* w, gpointer b) {
          auto* binding = static_cast<ItemBinding*>(b);
          binding->app->on_item_activate(binding, w);
        }),
        binding, +[](gpointer b, GClosure*) { delete static_cast<ItemBinding*>(b); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
}

// Brings all widgets of one item, in every window, in line with the item's current state. The
// item's state is read here and not when the change was posted, so several quick changes end in
// the latest one.
void GtkAppImpl::refresh_item(MenuItem* item) {
  updating_menu_ = true;
  for (auto& [label, rec] : windows_) {
    for (auto& [owner, widget] : rec->menu_widgets) {
      if (owner != item) continue;
      gtk_widget_set_sensitive(widget, item->is_enabled());
      // Setting a check item to a different state emits "activate", the same signal as a click;
      // updating_menu_ makes on_item_activate ignore it. An item with no checked state gets only
      // its enabled state.
      if (auto checked = item->is_checked())
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *checked);
    }
  }
  updating_menu_ = false;
}

void GtkAppImpl::on_item_activate(ItemBinding* binding, GtkWidget* widget) {
  if (updating_menu_) return;
  if (binding->predefined) {
    WebKitWebView* view = binding->rec->view;
    switch (binding->predefined->kind) {
      case PredefinedKind::Undo:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
        break;
      case PredefinedKind::Redo:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
        break;
      case PredefinedKind::Cut:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
        break;
      case PredefinedKind::Copy:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
        break;
      case PredefinedKind::Paste:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
        break;
      case PredefinedKind::SelectAll:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
      case PredefinedKind::Quit: {
        RunEvent requested{RunEventKind::ExitRequested, 0};
        // The application is asked first and can set exit_prevented; without a handler the program
        // exits with code 0.
        if (on_run_event_) on_run_event_(shared_from_this(), requested);
        if (!requested.exit_prevented) exit(0);
      } break;
      case PredefinedKind::About:
        gtk_show_about_dialog(GTK_WINDOW(binding->rec->window), "program-name",
                              binding->predefined->about.name.c_str(), "version",
                              binding->predefined->about.version.c_str(), nullptr);
        break;
    }
    return;
  }
  // The binding does not keep the item alive, so a click on an item that is gone does nothing.
  auto item = binding->item.lock();
  if (!item) return;
  if (!item->is_enabled()) {
    // Disabled from another thread while the widget's update was still on its
    // way here: the click does not count, and the widget catches up now.
    refresh_item(item.get());
    return;
  }
  if (item->kind() == MenuItemKind::Check) {
    // GTK has already flipped the widget when this handler runs, so this reads the new state. It
    // is recorded in the item before the event goes out, and a listener that asks the item sees
    // the value just chosen.
    bool active = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
    item->record_checked(active);
    // Keep the same item in other windows in step.
    updating_menu_ = true;
    for (auto& [label, rec] : windows_) {
      for (auto& [owner, other] : rec->menu_widgets) {
        if (owner == item.get() && other != widget) {
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(other), active);
        }
      }
    }
    updating_menu_ = false;
  }
  deliver_menu_event(item->id());
}

}  // namespace tarnix::framework::gtk
