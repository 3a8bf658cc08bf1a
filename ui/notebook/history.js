// Version history: the list of saved versions, showing, restoring and
// deleting one.
// Shared state written here: entries, historyOpen, versionIndex, viewChecklistOrigin.

import { cleanDevice, setNoteDevice } from './note_data.js';

export const install = (page) => {
  const { shared, act, currentDevice, displayTitle, el, formatDateTime } = page;
  const snapshot = (note) => {
    const version = { title: note.title, body: note.body, date: note.updated };
    const device = cleanDevice(note.device);
    if (device !== undefined) version.device = device;
    return version;
  };
  const selectedNote = () => shared.notes[shared.selected];
  const shownVersion = () => {
    const history = Array.isArray(selectedNote()?.history) ? selectedNote().history : [];
    return shared.versionIndex >= 0 && history[shared.versionIndex] ? history[shared.versionIndex] : null;
  };
  function shownVersionEqualsNote() {
    const version = shownVersion();
    const note = selectedNote();
    return !version || (version.title === note.title && version.body === note.body);
  }

  const noteButtons = [el.newButton, el.edit, el.browseButton, el.deleteNote];

  const versionButton = (title, date, device, position) => {
    const button = document.createElement('button');
    button.type = 'button';
    const span = document.createElement('span');
    span.className = 'version-title';
    span.textContent = title;
    button.append(span);
    const clean = cleanDevice(device);
    if (clean !== undefined) {
      const small = document.createElement('small');
      small.className = 'version-device';
      small.setAttribute('data-version-device', '');
      small.textContent = clean;
      button.append(small);
    }
    const time = document.createElement('time');
    time.setAttribute('data-version-date', '');
    act.setTime(time, date);
    button.append(time);
    button.addEventListener('click', () => selectVersion(position, true));
    return button;
  };

  const renderHistory = () => {
    const note = selectedNote();
    const history = Array.isArray(note.history) ? note.history : [];
    const items = [versionButton('Current version', note.updated, note.device, -1)];
    if (history.length === 0) {
      const p = document.createElement('p');
      p.textContent = 'No saved versions yet.';
      items.push(p);
    }
    history.forEach((version, i) => {
      const title = displayTitle({ title: version?.title, created: note.created });
      items.push(versionButton(title, version?.date, version?.device, i));
    });
    el.versions.replaceChildren(...items);
  };
  const versionButtons = () => [...el.versions.querySelectorAll('button')];

  const selectVersion = (position, focus) => {
    shared.versionIndex = position;
    const note = selectedNote();
    const version = shownVersion();
    const item = version ?? note;
    el.titleView.textContent = displayTitle({ title: item.title, created: note.created });
    act.showNoteDates(note, version ?? undefined);
    shared.viewChecklistOrigin = null;
    act.displayNoteBody(typeof item.body === 'string' ? item.body : '', note);
    act.showBodyTags(item);
    act.updateChecklistControls();
    act.updateImageControls();
    el.body.scrollTop = 0;
    el.restore.hidden = !version;
    el.deleteVersion.hidden = !version;
    el.restore.disabled = shared.editingBlocked || shownVersionEqualsNote();
    const buttons = versionButtons();
    // One stop for Tab, the shown version's: the arrows move within the list.
    buttons.forEach((b, i) => {
      if (i === position + 1) b.setAttribute('aria-current', 'true');
      else b.removeAttribute('aria-current');
      b.tabIndex = i === position + 1 ? 0 : -1;
    });
    if (focus) buttons[position + 1]?.focus();
  };

  const openHistory = () => {
    act.finishEdit();
    if (shared.searching) act.clearSearch();
    shared.historyOpen = true;
    el.historyPane.hidden = false;
    el.notesPane.hidden = true;
    el.aside.setAttribute('aria-label', 'Version history');
    el.titleView.disabled = true;
    el.history.setAttribute('aria-pressed', 'true');
    for (const b of noteButtons) b.hidden = true;
    renderHistory();
    selectVersion(-1, true);
    act.updateEditingAvailability();
  };
  function closeHistory() {
    shared.historyOpen = false;
    shared.versionIndex = -1;
    el.historyPane.hidden = true;
    el.notesPane.hidden = false;
    el.aside.setAttribute('aria-label', 'Notes');
    el.history.setAttribute('aria-pressed', 'false');
    for (const b of noteButtons) b.hidden = false;
    el.restore.hidden = true;
    el.deleteVersion.hidden = true;
    act.updateEditingAvailability();
    act.open(shared.selected, true, false);
  }
  const toggleHistory = () => (shared.historyOpen ? closeHistory() : openHistory());
  el.history.addEventListener('click', toggleHistory);

  el.restore.addEventListener('click', () => {
    const version = shownVersion();
    if (!version || el.restore.disabled) return;
    const note = selectedNote();
    if (!Array.isArray(note.history)) note.history = [];
    note.history.unshift(snapshot(note));
    note.title = version.title;
    note.body = version.body;
    note.updated = Date.now();
    setNoteDevice(note, currentDevice);
    shared.entries = null;
    act.persist();
    closeHistory();
  });

  el.deleteVersion.addEventListener('click', () => {
    const version = shownVersion();
    if (!version || el.deleteVersion.disabled) return;
    const position = shared.versionIndex;
    const device = cleanDevice(version.device);
    const description = `Remove the saved version from ${formatDateTime(version.date)}` +
      (device !== undefined ? ` (${device})` : '') + '?';
    act.askToDelete('Delete version', description, () => {
      const note = selectedNote();
      note.history.splice(position, 1);
      act.persist();
      renderHistory();
      const next = note.history.length === 0 ? -1 : Math.min(position, note.history.length - 1);
      selectVersion(next, true);
    });
  });

  Object.assign(act, { snapshot, selectedNote, shownVersion, shownVersionEqualsNote, renderHistory, versionButtons, selectVersion, closeHistory, toggleHistory });
};
