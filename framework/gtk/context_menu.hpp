#pragma once
// The web view's context menu keeps what edits and copies and loses what would
// navigate, open or download: pages are the program's own, so Back, Forward,
// Stop, Reload, opening a link, image or media elsewhere and saving them to
// disk have no place in it.

#include <webkit2/webkit2.h>

namespace tarnix::framework::gtk {

// True for the stock actions the menu drops.
bool is_navigation_or_download(WebKitContextMenuAction action);

// Removes those items (and the separators left at an end or doubled). Returns
// false when nothing is left to show.
bool keep_editing_items(WebKitContextMenu* menu);

}  // namespace tarnix::framework::gtk
