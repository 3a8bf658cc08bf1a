// Events of the editing surface and the title field: typing saves, tag
// suggestions follow the caret, Done and renaming.
// Shared state written here: suggestionsDismissed.

export const install = (page) => {
  const { shared, act, el, launchDraft } = page;
  let formatTimer = null;
  el.body.addEventListener('input', (e) => {
    if (shared.pendingSplit) act.finishPendingChecklistSplit();
    if (el.body.querySelector('ul[data-checklist], [data-checked]')) act.normalizeChecklists();
    shared.suggestionsDismissed = false;
    if (!e.isComposing) act.queueTagSuggestions();
    act.queueTypingSave();
  });
  el.body.addEventListener('compositionend', () => act.updateTagSuggestions());
  el.body.addEventListener('keyup', (e) => {
    if (e.key === 'Enter' && shared.pendingSplit) act.finishPendingChecklistSplit();
  });
  el.body.addEventListener('blur', () => {
    act.flushTyping();
    act.hideTagSuggestions();
  });
  el.titleInput.addEventListener('input', () => act.queueTypingSave());
  el.titleInput.addEventListener('blur', () => act.flushTyping());
  el.titleInput.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    act.flushTyping();
    el.body.focus();
  });
  document.addEventListener('selectionchange', () => {
    act.updateReadingCaret();
    if (shared.editing && document.activeElement === el.body) {
      clearTimeout(formatTimer);
      formatTimer = setTimeout(act.updateFormatting, 90);
      if (act.suggestionsShown()) act.queueTagSuggestions();
    }
  });
  el.body.addEventListener('scroll', () => act.updateReadingCaret());
  el.body.addEventListener('focus', () => act.updateReadingCaret());
  el.body.addEventListener('blur', () => act.updateReadingCaret());
  window.addEventListener('resize', () => act.updateReadingCaret());

  const renameNote = () => {
    if (shared.editingBlocked || launchDraft) return;
    act.setEditing(true);
    if (!shared.editing) return;
    el.titleInput.focus();
    el.titleInput.select();
  };
  el.titleView.addEventListener('click', renameNote);
  el.done.addEventListener('click', () => {
    if (!shared.editing) return;
    act.keepOpenRowInView(act.finishEdit);
    if (!launchDraft) el.edit.focus();
  });

  Object.assign(act, { renameNote });
};
