// Keys: one key-down handler for the window tries its rules in order; the
// first that acts ends the handling. Also the Esc guard after a dialog's cancel.
// Shared state written here: none.

export const install = (page) => {
  const {
    shared, act, commandOnly, editable, el, elementOf, inBody, isMac, launchDraft, media, plain, primary,
    shortcutLetter
  } = page;
  // Esc guard: an Esc that a dialog's own cancel already used acts no further.
  let dialogCanceledByEscape = false;
  let escapeTimer = 0;
  document.addEventListener('cancel', () => {
    dialogCanceledByEscape = true;
    clearTimeout(escapeTimer);
    escapeTimer = setTimeout(() => { dialogCanceledByEscape = false; }, 1000);
  }, true);
  document.addEventListener('keyup', (e) => { if (e.key === 'Escape') dialogCanceledByEscape = false; });
  const escapeClosedDialog = (e) => {
    if (e.key !== 'Escape' || !dialogCanceledByEscape) return false;
    dialogCanceledByEscape = false;
    return true;
  };

  const NAV = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End']);
  const inTools = (target) => el.tools.contains(target);
  const isRow = (target) => target instanceof Element && target.matches('[data-index]') && el.list.contains(target);
  const pageDialogOpen = () => document.querySelector('dialog[open]') !== null;
  const isBox = (target) => target instanceof HTMLInputElement && target.classList.contains('checklist-box') &&
    el.body.contains(target);

  // One key-down handler for the window; rules are tried in order and the
  // first that acts ends the handling. The editing surface, the reading
  // caret, check boxes and the video player add their rules at their places.
  const rules = [
    // Tag suggestions.
    (e, t) => t === el.body && plain(e) && ['ArrowDown', 'ArrowUp', 'Enter', 'Escape'].includes(e.key) &&
      act.suggestionKeys(e),
    // The reading caret.
    (e, t) => !shared.editing && t === el.body && act.moveReadingCaret(e),
    // Reading-view check boxes.
    (e, t) => {
      if (!isBox(t) || !plain(e)) return false;
      if (NAV.has(e.key)) {
        const target = act.navigationTarget([...el.body.querySelectorAll('input.checklist-box')], t, e.key, el.body);
        target?.scrollIntoView({ block: 'nearest' });
        target?.focus({ preventScroll: true });
        return true;
      }
      if (e.key !== 'Escape') return false;
      if (shared.searching) {
        act.clearSearch();
        act.showNote(shared.selected);
        act.rowFor(shared.selected)?.focus();
      } else if (shared.historyOpen) {
        act.versionButtons()[shared.versionIndex + 1]?.focus();
      } else {
        (act.rowFor(shared.selected) ?? el.search).focus();
      }
      return true;
    },
    // Tag panel: navigation and Esc.
    (e, t) => {
      if (!plain(e) || !el.tagPanel.contains(t)) return false;
      if (NAV.has(e.key)) {
        act.navigationTarget(act.tagPanelItems(), t, e.key, el.tagCounts)?.focus();
        return true;
      }
      if (e.key === 'Escape') {
        const row = act.rowFor(shared.searching ? shared.searchPreview ?? shared.selected : shared.selected);
        (row ?? el.search).focus();
        return true;
      }
      return false;
    },
    // Space on the row of the video note in the header player.
    (e, t) => e.key === ' ' && plain(e) && !shared.editing && isRow(t) && !e.repeat && act.toggleRowPlayer(t),
    // Enter on a row opens its note with the caret at the body's start.
    (e, t) => {
      if (e.key !== 'Enter' || !plain(e) || shared.editing || !isRow(t) || e.repeat) return false;
      act.open(Number(t.dataset.index), false, act.hasTagFilter());
      act.focusNoteBody();
      return true;
    },
    // Video player keys.
    (e, t) => act.playerKeys(e, t),
    // Space or Enter on a previewable image.
    (e, t) => {
      if ((e.key !== ' ' && e.key !== 'Enter') || !plain(e) || shared.editing || !act.hasImageControls(t)) return false;
      if (!e.repeat) act.showImagePreview(t);
      return true;
    },
    // History.
    (e, t) => {
      if (shortcutLetter(e) !== 'h' || !plain(e) || e.repeat || shared.editing || shared.searching || inTools(t)) return false;
      act.toggleHistory();
      return true;
    },
    (e, t) => {
      if (!shared.historyOpen) return false;
      if (commandOnly(e) && (e.key === 'Enter' || e.key === 'Backspace')) {
        if (!e.repeat && shared.versionIndex >= 0) (e.key === 'Enter' ? el.restore : el.deleteVersion).click();
        return true;
      }
      if (e.key === 'Escape') {
        act.closeHistory();
        return true;
      }
      if (NAV.has(e.key) && plain(e)) {
        // From the focused version, else the shown one.
        const buttons = act.versionButtons();
        const from = buttons.includes(t) ? t : buttons[shared.versionIndex + 1];
        const target = act.navigationTarget(buttons, from, e.key, el.versions);
        if (target) act.selectVersion(buttons.indexOf(target) - 1, true);
        return true;
      }
      return 'pass';
    },
    // Delete the open note.
    (e, t) => {
      if (!commandOnly(e) || e.key !== 'Backspace' || shared.editing || shared.searching || t === el.search) return false;
      if (!e.repeat && !el.deleteNote.disabled) act.deleteSelectedNote();
      return true;
    },
    // Code input rules, leaving a code block, list keys.
    (e, t) => (e.key === '`' || e.key === 'Enter') && !e.altKey && !e.ctrlKey && !e.metaKey && editable() &&
      t === el.body && act.applyMarkdownCode(e),
    (e, t) => e.key === 'ArrowDown' && plain(e) && editable() && t === el.body && act.leaveCodeOnArrowDown(),
    (e, t) => ['Tab', 'Enter', 'Backspace', ' '].includes(e.key) && !e.altKey && !e.ctrlKey && !e.metaKey &&
      (!e.shiftKey || e.key === 'Tab') && editable() && t === el.body && act.applyListShortcut(e),
    // Move through the list.
    (e, t) => {
      if (!NAV.has(e.key) || !plain(e)) return false;
      const onRow = isRow(t);
      const elsewhere = !shared.editing && t !== el.sortButton && !el.tagPanel.contains(t) && t !== el.body &&
        !el.body.contains(t);
      if (!onRow && !elsewhere) return false;
      act.browse(e.key, onRow ? t : undefined);
      return true;
    },
    // Esc ends a search, then an edit.
    (e) => {
      if (e.key !== 'Escape' || !shared.searching) return false;
      act.clearSearch();
      act.showNote(shared.selected);
      // The whole list is back at the search's scroll: the focused row is
      // brought into view with the focus.
      act.focusRow(act.rowFor(shared.selected));
      return true;
    },
    (e) => {
      if (e.key !== 'Escape' || !shared.editing) return false;
      act.keepOpenRowInView(act.finishEdit);
      if (!launchDraft) el.edit.focus();
      return true;
    },
    // E edits, S cycles the sort order, T renames.
    (e, t) => {
      const letter = shortcutLetter(e);
      if (!['e', 's', 't'].includes(letter) || !plain(e) || e.repeat || shared.editing || shared.searching || inTools(t)) return false;
      if (letter === 'e') act.setEditing(true);
      else if (letter === 's') act.cycleSort();
      else act.renameNote();
      return true;
    },
    // Recorder and new video note.
    (e) => {
      const letter = shortcutLetter(e);
      if ((letter !== 'r' && letter !== 'n') || !primary(e) || (isMac ? !e.altKey || e.shiftKey : !e.shiftKey || e.altKey)) return false;
      if (e.repeat) return true;
      if (letter === 'r') return act.openRecorder();
      if (!media || launchDraft) return false;
      act.newVideoNote();
      return true;
    },
    (e) => launchDraft && primary(e) && !e.altKey && ['k', 'n'].includes(shortcutLetter(e)),
    // Search.
    (e) => {
      if (!primary(e) || e.altKey || shortcutLetter(e) !== 'k') return false;
      act.finishEdit();
      act.showSearch();
      return true;
    },
    // New note.
    (e) => {
      if (!primary(e) || e.altKey || e.shiftKey || shortcutLetter(e) !== 'n') return false;
      act.newNote();
      return true;
    },
    // Editing shortcuts.
    (e, t) => {
      if (!commandOnly(e) || e.key !== 'Enter' || !shared.editing || t !== el.body) return false;
      const anchor = document.getSelection()?.anchorNode;
      const item = inBody(anchor) ? elementOf(anchor).closest('li') : null;
      if (!item || !act.isChecklistItem(item) || !el.body.contains(item)) return false;
      if (!e.repeat && editable()) act.toggleEditingItem(item);
      return true;
    },
    (e, t) => {
      if (!primary(e) || e.altKey || !shared.editing || t !== el.body) return false;
      const key = /^Key([A-Z])$/.exec(e.code ?? '')?.[1];
      const control = e.shiftKey
        ? { C: act.controlFor('formatBlock', 'pre'), L: act.controlFor('insertUnorderedList'),
          O: act.controlFor('insertOrderedList'), T: act.controlFor('insertChecklist') }[key]
        : { B: act.controlFor('bold'), I: act.controlFor('italic'), U: act.controlFor('underline') }[key];
      if (!control) return false;
      if (!(key === 'C' && e.repeat)) act.applyFormat(control);
      return true;
    },
    (e) => {
      if (!primary(e) || e.altKey || !e.shiftKey || e.code !== 'KeyA' || !editable()) return false;
      el.attachInput.click();
      return true;
    },
  ];

  document.addEventListener('keydown', (e) => {
    if (e.isComposing || e.keyCode === 229) return;
    if (pageDialogOpen() || act.sortMenuOpen()) return;
    if (escapeClosedDialog(e)) return;
    const target = e.target instanceof Element ? e.target : document.activeElement;
    for (const rule of rules) {
      const acted = rule(e, target);
      if (acted === 'pass') return;
      if (acted) {
        e.preventDefault();
        return;
      }
    }
  });

  Object.assign(act, { isRow });
};
