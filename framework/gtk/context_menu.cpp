/*
 * Trims a WebKit context menu in place, in two passes. The first takes out the stock items that
 * `is_navigation_or_download` names, the second the separators that no longer stand between two
 * items. Each pass gathers its items before removing them, because a removal changes the list
 * being walked.
 */
#include "framework/gtk/context_menu.hpp"

#include <vector>

namespace tarnix::framework::gtk {

bool is_navigation_or_download(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    // Whatever is not listed stays in the menu, so a further stock action has to be added above to
    // be dropped.
    default:
      return false;
  }
}

bool keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    if (is_navigation_or_download(webkit_context_menu_item_get_stock_action(item))) drop.push_back(item);
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);

  // Separators only between items.
  drop.clear();
  // `pending` is a separator still waiting for an item after it. For separator, Copy, separator,
  // separator, Paste, separator, the first goes because no item precedes it, the third because one
  // is already pending, and the last because nothing follows; Copy, separator, Paste remain.
  bool after_item = false;
  WebKitContextMenuItem* pending = nullptr;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_item || pending) {
        drop.push_back(item);
      } else {
        pending = item;
      }
    } else {
      after_item = true;
      pending = nullptr;
    }
  }
  if (pending) drop.push_back(pending);
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace tarnix::framework::gtk
