// The delete confirmation dialog, and deleting the open note through it.
// Shared state written here: entries, searchPreview, searching, selected.

export const install = (page) => {
  const { shared, act, displayTitle, el } = page;
  let pendingRemoval = null;
  const closeDeleteConfirmation = () => {
    pendingRemoval = null;
    if (el.deleteDialog.open) el.deleteDialog.close();
  };
  const askToDelete = (label, description, removal) => {
    el.deleteHeading.textContent = `${label}?`;
    el.deleteDescription.textContent = description +
      (window.notebookHasSync ? ' Older encrypted copies may remain in your sync storage.' : '');
    el.deleteConfirm.textContent = label;
    pendingRemoval = removal;
    el.deleteDialog.showModal();
    el.deleteCancel.focus();
  };
  el.deleteCancel.addEventListener('click', closeDeleteConfirmation);
  el.deleteDialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    closeDeleteConfirmation();
  });
  // The close event comes a task later: by then the dialog may be open again
  // for another removal, which stays.
  el.deleteDialog.addEventListener('close', () => {
    if (!el.deleteDialog.open) pendingRemoval = null;
  });
  el.deleteConfirm.addEventListener('click', () => {
    if (el.deleteConfirm.disabled) return;
    const removal = pendingRemoval;
    closeDeleteConfirmation();
    removal?.();
  });
  el.deleteDialog.addEventListener('keydown', (e) => {
    if (e.isComposing || e.ctrlKey || e.metaKey || e.altKey) return;
    const confirm = el.deleteConfirm.disabled ? el.deleteCancel : el.deleteConfirm;
    switch (e.key) {
      case 'Tab': (document.activeElement === el.deleteCancel ? confirm : el.deleteCancel).focus(); break;
      case 'ArrowLeft': case 'ArrowUp': el.deleteCancel.focus(); break;
      case 'ArrowRight': case 'ArrowDown': confirm.focus(); break;
      case 'Enter': if (!e.repeat) document.activeElement?.click?.(); break;
      case 'Escape': closeDeleteConfirmation(); break;
      default: return;
    }
    e.preventDefault();
    e.stopPropagation();
  });

  const deleteSelectedNote = () => {
    const note = act.selectedNote();
    askToDelete('Delete note', `Remove “${displayTitle(note)}” and its version history from the notebook?`, () => {
      const index = shared.notes.indexOf(note);
      if (index < 0) return;
      act.settleList();
      const at = shared.positions.get(index) ?? -1;
      const neighbourEntry = shared.listed[at + 1] ?? shared.listed[at - 1] ?? shared.listed[0];
      const neighbour = neighbourEntry && neighbourEntry.index !== index ? neighbourEntry.note : null;
      shared.notes.splice(index, 1);
      if (shared.notes.length === 0) shared.notes.push(act.blankNote());
      shared.searchPreview = null;
      shared.entries = null;
      const target = neighbour ? shared.notes.indexOf(neighbour) : 0;
      shared.selected = target;
      if (shared.searching) {
        shared.searching = false;
        el.search.value = '';
      }
      act.renderNotes();
      act.open(target, false, false);
      act.focusRow(act.rowFor(target));
      act.persist();
    });
  };
  el.deleteNote.addEventListener('click', () => {
    if (el.deleteNote.disabled) return;
    deleteSelectedNote();
  });

  Object.assign(act, { closeDeleteConfirmation, askToDelete, deleteSelectedNote });
};
