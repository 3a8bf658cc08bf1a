// Clicks: links and image previews in the body, and a click outside the
// editing area ends the edit.
// Shared state written here: none.

export const install = (page) => {
  const { shared, act, el, post } = page;
  el.body.addEventListener('click', (e) => {
    if (!shared.editing && act.hasImageControls(e.target)) {
      e.preventDefault();
      act.showImagePreview(e.target);
      return;
    }
    const link = e.target instanceof Element ? e.target.closest('a') : null;
    if (!link || !el.body.contains(link)) return;
    e.preventDefault();
    if (shared.editing) return;
    const href = link.getAttribute('href') ?? '';
    if (link.hasAttribute('data-attachment')) post('attachment', { name: link.getAttribute('data-attachment'), url: href });
    else post('openLink', href);
  });
  document.addEventListener('click', (e) => {
    const target = e.target instanceof Node ? e.target : null;
    if (act.sortMenuOpen() && target && !el.sortButton.contains(target) && !el.sortMenu.contains(target)) act.closeSortMenu();
    // Clicks inside a dialog or the tag suggestions belong to them. A dialog's
    // button may have emptied the dialog by now, so its path is asked.
    const inDialog = e.composedPath().slice(1).some((node) => node instanceof HTMLDialogElement);
    const inEditArea = target && ([el.body, el.titleView, el.titleInput, el.formatBar, el.attach, el.newButton, el.edit,
      el.tagCompletion].some((area) => area.contains(target)) || inDialog);
    if (!inEditArea) act.keepOpenRowInView(act.finishEdit);
  });
};
