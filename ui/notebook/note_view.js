// Showing a note: its body, dates, device and tags.
// Shared state written here: inlineTagLinks, shown, viewChecklistOrigin.

import { readNoteBody } from './body_reader.js';
import { htmlWithCopies, pruneCopies, showCopies } from './shown_pictures.js';
import { cleanDevice, scanBodyTags } from './note_data.js';
import { afterFrame, timelineMark } from './page.js';

export const install = (page) => {
  const { shared, act, displayTitle, el, formatDateTime, validDate } = page;
  const noteKey = (note) => (typeof note?.id === 'string' ? note.id : note);
  // The notes whose pictures' copies are kept: the open one and those with a
  // row in the row window.
  const keptNotes = (open) => {
    const kept = new Set([noteKey(open)]);
    for (const row of el.list.querySelectorAll('[data-index]')) kept.add(noteKey(shared.rowStates.get(row)?.note));
    return kept;
  };
  const displayNoteBody = (html, note) => {
    // Pictures whose copies are made go in as their copies: neither the page
    // nor the web view reads an original it would not show.
    timelineMark('body:begin');
    const shown = htmlWithCopies(html, noteKey(note));
    timelineMark('body:html');
    const body = readNoteBody(shown);
    timelineMark('body:read');
    showCopies(body, noteKey(note));
    el.body.replaceChildren(body);
    timelineMark('body:in');
    pruneCopies(keptNotes(note), el.body);
    act.showVideoHeader(note);
    timelineMark('body:shown');
  };

  const setTime = (time, ms) => {
    const date = validDate(ms);
    if (!date) {
      time.removeAttribute('datetime');
      time.textContent = 'Unknown';
    } else {
      time.setAttribute('datetime', date.toISOString());
      time.textContent = formatDateTime(ms);
    }
  };
  const showNoteDates = (note, version) => {
    el.updateLabel.textContent = version ? 'Version saved' : 'Updated';
    setTime(el.created, note.created);
    setTime(el.updated, version ? version.date : note.updated);
    const device = shared.historyOpen ? cleanDevice(version ? version.device : note.device) : undefined;
    el.deviceWrap.hidden = device === undefined;
    el.device.textContent = device ?? '';
  };

  const tagLink = (tag, label = tag) => {
    const link = document.createElement('a');
    link.href = '#';
    link.tabIndex = 0;
    link.textContent = label;
    link.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
      act.toggleTag(tag);
    });
    return link;
  };

  const showBodyTags = (item) => {
    const tags = [...act.noteText(item).tags.values()];
    el.noteTags.replaceChildren(...tags.map((tag) => tagLink(tag)));
    el.noteTags.hidden = tags.length === 0;
    shared.inlineTagLinks = [];
    if (tags.length === 0) return;
    const { segments, matches } = scanBodyTags(el.body);
    const parts = [];
    for (const match of matches) {
      for (const seg of segments) {
        const from = Math.max(match.start, seg.start);
        const to = Math.min(match.end, seg.start + seg.node.data.length);
        if (from >= to) continue;
        if (seg.node.parentElement?.closest('a, button')) continue;
        parts.push({ node: seg.node, from: from - seg.start, to: to - seg.start, tag: match.tag });
      }
    }
    for (let i = parts.length - 1; i >= 0; i--) {
      const part = parts[i];
      if (part.to < part.node.data.length) part.node.splitText(part.to);
      const middle = part.from > 0 ? part.node.splitText(part.from) : part.node;
      const link = tagLink(part.tag, middle.data);
      if (middle.data !== part.tag) link.setAttribute('aria-label', part.tag);
      middle.replaceWith(link);
      shared.inlineTagLinks.push(link);
    }
  };

  const fillBody = (note) => {
    displayNoteBody(note.body, note);
    showBodyTags(note);
    timelineMark('body:tags');
    act.updateChecklistControls();
    act.updateImageControls();
    timelineMark('body:controls');
  };
  // A body that waits for the frame after the rows (see start.js). Any input
  // to the page, and the calls that work on the body, settle it first.
  let waitingBody = null;
  let waitingScroll = false; // the body goes to its top when filled
  const settleBody = () => {
    const note = waitingBody;
    if (!note) return;
    waitingBody = null;
    timelineMark('body:start');
    if (waitingScroll) el.body.scrollTop = 0;
    fillBody(note);
    act.updateEditingAvailability();
    timelineMark('body:filled');
  };
  for (const type of ['keydown', 'beforeinput', 'pointerdown', 'mousedown', 'click', 'focusin', 'paste', 'dragenter',
    'drop']) {
    window.addEventListener(type, settleBody, { capture: true });
  }

  // `fresh`: the body has not been scrolled since the page was built, so its
  // scroll position needs no reset; `bodyLater`: the body is filled once the
  // next frame is drawn. Scrolling lays the page out first, so the body goes
  // to its top before the new note is in and that layout is of the old one,
  // most often laid out already.
  const showNote = (index, { fresh = false, bodyLater = false } = {}) => {
    const note = shared.notes[index];
    if (!note) return;
    waitingBody = null;
    shared.shown = index;
    shared.viewChecklistOrigin = null;
    if (bodyLater) {
      waitingBody = note;
      waitingScroll = !fresh;
      afterFrame(settleBody);
    } else {
      if (!fresh) el.body.scrollTop = 0;
      fillBody(note);
    }
    el.titleInput.value = typeof note.title === 'string' ? note.title : '';
    el.titleView.textContent = displayTitle(note);
    showNoteDates(note);
  };

  Object.assign(act, { displayNoteBody, setTime, showNoteDates, showBodyTags, showNote, settleBody });
};
