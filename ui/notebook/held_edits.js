// Edits the vault refused for size. While the vault is full, a note's edits
// since its last stored text are one unsaved edit: each edit period or
// checklist run on it goes on from that text, and does not put another copy
// of the note (and of every picture in it) into its history, which would make
// the room needed grow with every small edit. The vault-full notice tells
// this module when a save is refused for size and when a batch is written.
// Shared state written here: originalVersion, originalVersionArchived, viewChecklistOrigin.

export const install = (page) => {
  const { shared, act } = page;
  let refused = false;
  // Note id -> { origin, inHistory, added }: the first version archived since
  // the last batch written (the note's text as the vault held it then),
  // whether it is in the note's history, and the versions archived after it.
  const archived = new Map();

  // Where an edit period or checklist run on `note` starts: from the text
  // the vault holds while its saves are refused, else from the note as shown.
  const editOrigin = (note) => {
    const entry = refused && typeof note?.id === 'string' ? archived.get(note.id) : undefined;
    if (entry) return { version: entry.origin, archived: entry.inHistory };
    return { version: act.snapshot(note), archived: false };
  };

  // An edit put its origin at the front of the note's history (`before`
  // false, `after` true), or took it out again as the note came back to it.
  const trackVersion = (note, version, before, after) => {
    if (before === after || typeof note?.id !== 'string') return;
    const entry = archived.get(note.id);
    if (after) {
      if (!entry) archived.set(note.id, { origin: version, inHistory: true, added: [] });
      else if (entry.origin === version) entry.inHistory = true;
      else if (!entry.added.includes(version)) entry.added.push(version);
    } else if (entry) {
      if (entry.origin === version) entry.inHistory = false;
      else entry.added = entry.added.filter((v) => v !== version);
    }
  };

  // A save was refused: the versions archived after a note's first one hold
  // texts that never reached the vault. They leave the history, and an edit
  // going on goes on from the note's stored text.
  const foldRefusedVersions = () => {
    for (const [id, entry] of archived) {
      const note = shared.notes?.find((n) => n?.id === id);
      if (!note) continue;
      let removed = false;
      if (entry.added.length > 0 && Array.isArray(note.history)) {
        for (let i = note.history.length - 1; i >= 0; i--) {
          if (entry.added.includes(note.history[i])) {
            note.history.splice(i, 1);
            removed = true;
          }
        }
      }
      entry.added = [];
      if (shared.editing && shared.originalVersion && act.selectedNote() === note) {
        shared.originalVersion = entry.origin;
        shared.originalVersionArchived = entry.inHistory;
      }
      if (shared.viewChecklistOrigin?.note === note) {
        shared.viewChecklistOrigin.version = entry.origin;
        shared.viewChecklistOrigin.archived = entry.inHistory;
      }
      if (removed && shared.historyOpen && act.selectedNote() === note) {
        act.renderHistory();
        act.selectVersion(Math.min(shared.versionIndex, note.history.length - 1), false);
      }
    }
  };

  // Saves refused for size (true), or a batch written (false).
  const savesRefused = (full) => {
    if (!full) {
      refused = false;
      archived.clear();
      return;
    }
    refused = true;
    foldRefusedVersions();
  };

  Object.assign(act, { editOrigin, trackVersion, savesRefused });
};
