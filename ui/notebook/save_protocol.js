// The save protocol between the notebook page and the native side: how a
// save names the large versions and pictures the native side already holds,
// the order saves go out in, a failed save's retry with a whole snapshot,
// the notes sent again when the native side asks ("tarnix://save-again"),
// and the notes handed over when it asks for pending edits (close, lock).
// The bridge carries the messages; this module decides what they say.

import { pictureNameOf } from './picture_name.js';

const isObject = (value) => typeof value === 'object' && value !== null;
const quiet = (promise) => promise.catch(() => undefined);

// call(command, args): a native command; setStatus(text): the status line;
// entry(name): a page entry point, or undefined.
export const createSaveProtocol = ({ call, setStatus, entry }) => {
  // A note body may carry pictures of many megabytes, and every saved version
  // of it keeps its own copy. A save names the large versions the native side
  // already holds instead of sending them again: {kept: i, title, date,
  // device} for entry i of the history it holds for the note, or kept -1 for
  // the note's own text as it holds it. Held: per note id, what the last save
  // of the note (or the start-up data) gave it. When the native side no longer
  // holds a named version (a sync changed the note meanwhile), it leaves that
  // save out and asks for the note again ("tarnix://save-again"), which is
  // then sent whole: as the page's own last save of it carried it, what the
  // person typed, never a copy a pull brought meanwhile.
  const KEPT_MIN = 32 * 1024; // shorter versions are sent whole
  const held = new Map(); // note id -> { title, body, date, device, history }
  const ownSaved = new Map(); // note id -> the note as the page's own last save of it carried it
  let lastSnapshot = null; // the page's last full save, its notes as they went
  let lastSort;
  const hold = (note, pictures = null) => {
    if (!isObject(note) || typeof note.id !== 'string') return;
    held.set(note.id, { title: note.title, body: note.body, date: note.updated, device: note.device,
      history: Array.isArray(note.history) ? note.history.slice() : [], pictures });
  };
  const keptEntry = (version, known) => {
    if (!isObject(version) || typeof version.body !== 'string' || version.body.length < KEPT_MIN ||
      typeof version.title !== 'string' || !Number.isSafeInteger(version.date) ||
      !(version.device === undefined || typeof version.device === 'string')) return version;
    let kept = known.history.indexOf(version);
    if (kept < 0) {
      if (version.body !== known.body || version.title !== known.title || version.date !== known.date ||
        version.device !== known.device) return version;
      kept = -1;
    }
    const entry = { kept, title: version.title, date: version.date };
    if (version.device !== undefined) entry.device = version.device;
    return entry;
  };
  const withKept = (note) => {
    const known = isObject(note) && typeof note.id === 'string' ? held.get(note.id) : undefined;
    if (!known || !Array.isArray(note.history)) return note;
    let named = false;
    const history = note.history.map((version) => {
      const entry = keptEntry(version, known);
      if (entry !== version) named = true;
      return entry;
    });
    return named ? { ...note, history } : note;
  };
  // The note's own body carries its pictures as data URLs, and the open note
  // is saved as the person types: each typing save would carry them all
  // across again. So the body goes in pieces, in order: texts, and for each
  // large data URL the native side holds in the note's body as it was last
  // saved (or came in the start-up data), {length, sha256}: its length in
  // bytes and its SHA-256 in hex, which the native side finds it by in the
  // body it holds for the note. A picture's digest is made once, when a save
  // first needs it, and kept with the held body. A picture just added, and
  // a note the native side does not hold, go whole; a name that finds
  // nothing (a sync changed the note meanwhile) makes the native side ask
  // for the note again, whole.
  const PICTURE_MIN = 64 * 1024; // shorter data URLs stay in the texts
  const pictureSpots = (body) => {
    const spots = [];
    if (typeof body !== 'string' || body.length < PICTURE_MIN) return spots;
    for (let at = body.indexOf('="data:'); at >= 0; at = body.indexOf('="data:', at)) {
      const start = at + 2;
      const end = body.indexOf('"', start);
      if (end < 0) break;
      if (end - start >= PICTURE_MIN) spots.push({ start, end, value: body.slice(start, end) });
      at = end;
    }
    return spots;
  };
  // A picture of a held body with its name, made when first asked for.
  const heldPicture = (value) => {
    let name = null;
    return {
      value,
      name: () => {
        name ??= pictureNameOf(value).catch(() => null);
        return name;
      },
    };
  };
  const picturesOf = (known) => {
    known.pictures ??= bodyParts(known.body)
      .filter((part, i) => i % 2 === 1 && typeof part === 'string').map(heldPicture);
    return known.pictures;
  };
  // The name (a promise of it) of the data URL `value` in the body the
  // native side holds for note `id`, shared with the saves that name it;
  // null when that body has no such picture.
  const pictureName = async (id, value) => {
    const known = held.get(id);
    if (!known || typeof value !== 'string' || value.length < PICTURE_MIN) return null;
    const picture = picturesOf(known).find((p) => p.value.length === value.length && p.value === value);
    return picture ? picture.name() : null;
  };
  // The body as texts and the large data URLs between them, [text, data
  // URL, text, ..., text]: as the editor's serialization gave them with the
  // body (`made`), else found in it. A body the editor made is texts and
  // pictures joined without a copy; searching it would make that copy, a
  // quarter of a second for a large photo.
  const bodyParts = (body, made = null) => {
    if (made) return made.map((part, i) => (i % 2 === 1 && part.length < PICTURE_MIN ? { text: part } : part));
    const parts = [];
    let from = 0;
    for (const spot of pictureSpots(body)) {
      parts.push(body.slice(from, spot.start), spot.value);
      from = spot.end;
    }
    parts.push(from === 0 ? body : body.slice(from));
    return parts;
  };
  // The note's body in pieces (a promise of them), or the body itself when
  // no picture in it is held; and the pictures to hold with the body.
  const bodyPieces = (note, known, made) => {
    const parts = bodyParts(note.body, made);
    const values = parts.filter((part, i) => i % 2 === 1 && typeof part === 'string');
    if (values.length === 0) return { body: note.body, pictures: [] };
    const before = known ? picturesOf(known) : [];
    const pictures = values.map((value) =>
      before.find((p) => p.value.length === value.length && p.value === value) ?? heldPicture(value));
    const named = values.map((value, i) => (before.includes(pictures[i]) ? pictures[i].name() : null));
    if (named.every((n) => n === null)) return { body: note.body, pictures };
    const body = Promise.all(named).then((names) => {
      const pieces = [];
      let text = '';
      let picture = 0;
      parts.forEach((part, i) => {
        if (i % 2 === 0 || typeof part !== 'string') {
          text += typeof part === 'string' ? part : part.text;
          return;
        }
        const name = names[picture++];
        if (!name) {
          text += part;
          return;
        }
        pieces.push(text, name);
        text = '';
      });
      pieces.push(text);
      return pieces;
    });
    return { body, pictures };
  };
  // A save that waits goes as it was when it was made: its notes are copied
  // then (the page changes its own records in place).
  const owned = new WeakSet();
  const own = (note) => {
    if (!isObject(note) || owned.has(note)) return note;
    const copy = { ...note, history: Array.isArray(note.history) ? note.history.slice() : note.history };
    owned.add(copy);
    return copy;
  };
  const frozen = (payload) => {
    if (isObject(payload) && Array.isArray(payload.notes)) return { ...payload, notes: payload.notes.map(own) };
    if (isObject(payload) && isObject(payload.note)) return { ...payload, note: own(payload.note) };
    return payload;
  };
  // A note as it is sent: its large versions and pictures named. `wait`
  // collects the promises the sent note waits for.
  const named = (note, wait, parts = null) => {
    const known = isObject(note) && typeof note.id === 'string' ? held.get(note.id) : undefined;
    const sent = withKept(note);
    if (!isObject(note) || typeof note.body !== 'string') return { sent, pictures: null };
    const { body, pictures } = bodyPieces(note, known, parts);
    if (typeof body === 'string') return { sent, pictures };
    const out = own(sent);
    wait.push(body.then((pieces) => { out.body = pieces; }));
    return { sent: out, pictures };
  };

  // A save that fails leaves the page unsaved until a full snapshot sent
  // after it gets through: from then on every save goes as one, one is tried
  // again after a pause that grows to a minute, the status line keeps saying
  // so, and the native side's question for pending edits is answered with
  // one once the saves on their way have been taken or have failed. A failed
  // save's notes are no longer taken as held: the native side may lack them.
  const SAVE_COMMANDS = { save: 'editor_save', saveNote: 'editor_save_note' };
  const COULD_NOT_SAVE = 'Could not save notes.';
  const saves = { sent: 0, failedAt: 0, inFlight: 0, unsaved: false, retry: null, pause: 0, idle: [] };
  const snapshot = () => {
    const made = entry('notebookSnapshot')?.();
    return isObject(made) ? made : null;
  };
  const settled = () => (saves.inFlight > 0 ? new Promise((resolve) => { saves.idle.push(resolve); }) : undefined);
  let queueSave;
  const saveFailed = (at) => {
    saves.failedAt = Math.max(saves.failedAt, at);
    saves.unsaved = true;
    setStatus(COULD_NOT_SAVE);
    if (saves.retry !== null) return;
    saves.pause = Math.min(saves.pause > 0 ? saves.pause * 2 : 2000, 60000);
    saves.retry = setTimeout(() => {
      saves.retry = null;
      const whole = snapshot();
      if (saves.unsaved && whole) queueSave('save', whole);
    }, saves.pause);
  };
  const savedWhole = (at) => {
    if (at <= saves.failedAt) return;  // made before the failed one: it lacks its edits
    saves.unsaved = false;
    saves.pause = 0;
    clearTimeout(saves.retry);
    saves.retry = null;
  };
  // A whole notebook the native side was handed (a full save, or the
  // answer for pending edits): its notes as they went.
  const handedOver = (payload) => {
    lastSnapshot = { ...payload, notes: payload.notes.map(own) };
    lastSort = payload.sort;
    ownSaved.clear();
    for (const note of lastSnapshot.notes) if (isObject(note) && typeof note.id === 'string') ownSaved.set(note.id, note);
  };
  // What is sent for a save (a promise of it while picture names are made),
  // with the large versions and pictures the native side holds named, and
  // the note ids it carries.
  const prepare = (command, payload, whole, parts) => {
    const wait = [];
    const ready = (sent) => {
      if (wait.length === 0) return sent;
      const kept = frozen(sent);
      return Promise.all(wait).then(() => kept);
    };
    if (command === 'save') {
      if (!isObject(payload) || !Array.isArray(payload.notes)) return { sent: payload, ids: null };
      handedOver(payload);
      const notes = whole ? null : payload.notes.map((note) => named(note, wait));
      const sent = whole ? payload : { ...payload, notes: notes.map((n) => n.sent) };
      payload.notes.forEach((note, i) => hold(note, notes?.[i].pictures ?? null));
      return { sent: ready(sent), ids: null };
    }
    if (!isObject(payload) || !isObject(payload.note)) return { sent: payload, ids: [] };
    lastSort = payload.sort;
    if (typeof payload.note.id === 'string') ownSaved.set(payload.note.id, own(payload.note));
    const note = whole ? null : named(payload.note, wait, parts);
    const sent = whole ? payload : { ...payload, note: note.sent };
    hold(payload.note, note?.pictures ?? null);
    return { sent: ready(sent), ids: [payload.note.id] };
  };
  // Saves go out in the order they were made, each once its names are made:
  // at once while none waits, else after those waiting.
  let sending = null;
  let waiting = 0;
  const send = (command, sent) => {
    if (waiting === 0 && !(sent instanceof Promise)) {
      return Promise.resolve({ reply: call(SAVE_COMMANDS[command], { payload: sent }) });
    }
    waiting++;
    const kept = sent instanceof Promise ? sent : frozen(sent);
    const posted = Promise.resolve(sending).then(() => kept)
      .then((payload) => ({ reply: call(SAVE_COMMANDS[command], { payload }) }))
      .finally(() => { waiting--; });
    sending = posted.then(() => undefined, () => undefined);
    return posted;
  };
  // The editor's parts of a note's body (see body_html.js) go no further.
  const madeParts = (parts) => (Array.isArray(parts) && parts.length % 2 === 1 &&
    parts.every((part) => typeof part === 'string') ? parts : null);
  queueSave = (kind, given, whole = false) => {
    let payload = given;
    let parts = null;
    if (isObject(given) && 'bodyParts' in given) {
      const { bodyParts: made, ...rest } = given;
      payload = rest;
      parts = madeParts(made);
    }
    const snap = kind === 'saveNote' && saves.unsaved ? snapshot() : null;
    const [command, body] = snap ? ['save', snap] : [kind, payload];
    const { sent, ids } = prepare(command, body, whole, snap ? null : parts);
    const at = ++saves.sent;
    saves.inFlight++;
    // The reply is wrapped: a save waiting behind this one waits for it to go out, not for its answer.
    quiet(send(command, sent).then(({ reply }) => reply)
      .then(() => { if (command === 'save') savedWhole(at); }, () => {
        if (ids === null) held.clear();
        else for (const id of ids) held.delete(id);
        saveFailed(at);
      })
      .finally(() => {
        if (--saves.inFlight === 0) for (const resolve of saves.idle.splice(0)) resolve();
      }));
  };
  // The native side asks again, whole, for the saves it left out: each note
  // as the page's own last save of it carried it, so a pull that reached the
  // page first does not take the place of what was typed.
  const saveAgain = (request) => {
    if (!isObject(request)) return;
    const sent = [];
    if (request.snapshot === true && lastSnapshot) {
      const notes = lastSnapshot.notes.map((note) => (isObject(note) && ownSaved.get(note.id)) || note);
      queueSave('save', { ...lastSnapshot, notes, sort: lastSort ?? lastSnapshot.sort }, true);
      sent.push(...notes);
    }
    for (const id of Array.isArray(request.ids) ? request.ids : []) {
      const note = ownSaved.get(id);
      if (note) queueSave('saveNote', { note, sort: lastSort }, true);
      if (note) sent.push(note);
    }
    showSentAgain(sent);
  };
  // The page shows what it sent again, not the pulled copy that took its
  // place: a later save of the page carries it, not the pulled text. The
  // page's records change in place, so it gets copies.
  const showSentAgain = (sent) => {
    const live = snapshot();
    if (!live || !Array.isArray(live.notes) || sent.length === 0) return;
    const byId = new Map(sent.filter((n) => isObject(n) && typeof n.id === 'string').map((n) => [n.id, n]));
    const differs = (shown) => {
      const own = isObject(shown) ? byId.get(shown.id) : undefined;
      return own !== undefined && (own.title !== shown.title || own.body !== shown.body || own.updated !== shown.updated);
    };
    if (!live.notes.some(differs)) return;
    const notes = live.notes.map((shown) => {
      if (!differs(shown)) return shown;
      const own = byId.get(shown.id);
      return { ...own, history: Array.isArray(own.history) ? own.history.slice() : own.history };
    });
    entry('notebookApplyBackgroundSyncedNotes')?.(notes);
  };
  // Notes the native side gave the page, which the page now holds as they came.
  const holdAll = (notes, except) => {
    if (!Array.isArray(notes)) return;
    for (const note of notes) if (isObject(note) && note.id !== except) hold(note);
  };

  // The page's pending edits for the native side (close, lock): typing not
  // yet posted is taken first; then the saves on their way are let through,
  // and a page that could not save hands over all.
  const pendingEdits = async (typed) => {
    await settled();
    const handed = typed ?? (saves.unsaved ? snapshot() : null);
    // Sent again if asked, the notes go as handed over here.
    if (isObject(handed) && Array.isArray(handed.notes)) handedOver(handed);
    return handed;
  };
  // The status line's text for a native status: notes the native side wrote
  // are not all of them while a save of the page failed.
  const statusText = (text) => (saves.unsaved && text === 'Saved locally' ? COULD_NOT_SAVE : text);

  return Object.freeze({
    save: (payload) => queueSave('save', payload),
    saveNote: (payload) => queueSave('saveNote', payload),
    saveAgain,
    holdAll,
    pictureName,
    pendingEdits,
    statusText,
  });
};
