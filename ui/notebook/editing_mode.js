// Entering and leaving editing, and which controls editing allows.
// Shared state written here: editing, entries, inlineTagLinks, originalVersion, originalVersionArchived, viewChecklistOrigin.

export const install = (page) => {
  const { shared, act, displayTitle, el, launchDraft } = page;
  const updateEditingAvailability = () => {
    el.body.contentEditable = shared.editing && !shared.editingBlocked ? 'true' : 'false';
    el.titleInput.readOnly = shared.editingBlocked;
    el.titleView.disabled = shared.editingBlocked || shared.historyOpen;
    for (const button of [el.edit, el.newButton, el.deleteNote, el.deleteVersion, el.deleteConfirm]) {
      button.disabled = shared.editingBlocked;
    }
    el.restore.disabled = shared.editingBlocked || act.shownVersionEqualsNote();
    el.formatBar.inert = shared.editingBlocked;
    el.attach.inert = shared.editingBlocked;
    for (const box of el.body.querySelectorAll('input.checklist-box')) box.disabled = shared.editingBlocked || shared.historyOpen;
  };

  const unwrapChecklistView = () => {
    for (const item of el.body.querySelectorAll('[data-reading-active]')) item.removeAttribute('data-reading-active');
    let removed = false;
    for (const box of el.body.querySelectorAll('input.checklist-box')) {
      box.remove();
      removed = true;
    }
    for (const span of el.body.querySelectorAll('span.checklist-text')) {
      span.replaceWith(...span.childNodes);
      removed = true;
    }
    for (const list of el.body.querySelectorAll('ul[data-checklist][role="list"]')) list.removeAttribute('role');
    if (removed) el.body.normalize();
  };

  const setEditing = (flag) => {
    if (flag === shared.editing || (flag && shared.editingBlocked)) return;
    if (flag && shared.searching) act.open(shared.searchPreview ?? shared.selected, false, false);
    act.settleBody();
    shared.editing = flag;
    if (flag) {
      shared.viewChecklistOrigin = null;
      unwrapChecklistView();
      for (const link of shared.inlineTagLinks) if (link.isConnected) link.replaceWith(document.createTextNode(link.textContent));
      shared.inlineTagLinks = [];
      el.body.normalize();
      el.noteTags.hidden = true;
    } else {
      act.showBodyTags(act.selectedNote());
    }
    act.updateImageControls();
    if (!flag) act.updateChecklistControls();
    updateEditingAvailability();
    el.titleHeading.hidden = flag || launchDraft;
    el.titleInput.hidden = !flag || launchDraft;
    for (const button of [el.browseButton, el.edit, el.deleteNote]) button.hidden = flag || shared.historyOpen;
    el.formatBar.hidden = !flag;
    el.attach.hidden = !flag;
    el.done.hidden = !flag;
    if (flag) {
      const origin = launchDraft ? null : act.editOrigin(act.selectedNote());
      shared.originalVersion = origin?.version ?? null;
      shared.originalVersionArchived = origin?.archived ?? false;
      el.body.setAttribute('role', 'textbox');
      el.body.setAttribute('aria-multiline', 'true');
      el.body.focus({ preventScroll: true });
    } else {
      shared.originalVersion = null;
      shared.originalVersionArchived = false;
      act.hideTagSuggestions();
      el.body.removeAttribute('role');
      el.body.removeAttribute('aria-multiline');
      el.moreMenu.open = false;
      el.titleView.textContent = displayTitle(act.selectedNote());
    }
    act.updateFormatting();
  };

  const finishEdit = () => {
    if (!shared.editing) return;
    if (launchDraft) {
      act.handOverDraft();
      return;
    }
    if (!act.flushTyping()) act.saveNote();
    setEditing(false);
    shared.entries = null;
    act.renderNotes();
  };

  Object.assign(act, { updateEditingAvailability, unwrapChecklistView, setEditing, finishEdit });
};
