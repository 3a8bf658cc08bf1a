// Video notes: the new video button, encrypting videos into notes, their
// details and poster, and the native side's media events.
// Shared state written here: entries, showVideoPreviews.

import { VIDEO_TYPE } from './body_reader.js';

export const install = (page) => {
  const { shared, act, el, isMac, launchDraft, media, post, setStatus } = page;
  let ingestRunning = false;
  let ingestLabel = '';
  if (launchDraft || !media) {
    el.newVideo.hidden = true;
  } else if (!isMac) {
    el.newVideo.querySelector('kbd').textContent = 'Ctrl Shift N';
    el.newVideo.setAttribute('aria-keyshortcuts', 'Control+Shift+N');
  }

  const addVideoNotes = (items) => {
    const added = [];
    for (const item of items) {
      if (!item || typeof item !== 'object') continue;
      const note = act.blankNote();
      const name = String(item.name ?? '');
      const dot = name.lastIndexOf('.');
      note.title = dot >= 0 ? name.slice(0, dot) : name;
      note.video = { id: item.id, name, size: item.size };
      if (typeof item.mime === 'string' && VIDEO_TYPE.test(item.mime)) note.video.type = item.mime;
      shared.notes.push(note);
      added.push(note);
    }
    if (added.length === 0) return;
    act.persist();
    act.open(shared.notes.indexOf(added.at(-1)), false, false);
    shared.entries = null;
    act.renderNotes();
    act.revealOpened();
    act.focusVideoPlayer();
    setStatus('Video note created. Press E to add a description and #tags.');
    for (const note of added) captureVideoDetails(note.video.id);
  };

  const createVideoNotes = async (token, names) => {
    if (!media || launchDraft) return;
    if (ingestRunning) {
      setStatus('Wait for the current video to finish encrypting.');
      return;
    }
    if (shared.editingBlocked) return;
    act.finishEdit();
    ingestRunning = true;
    ingestLabel = names.length === 1 ? `“${names[0]}”` : `${names.length} videos`;
    setStatus(`Encrypting ${ingestLabel}… Press Esc to cancel.`);
    try {
      const items = await media.ingest(token);
      addVideoNotes(Array.isArray(items) ? items : []);
    } catch (error) {
      setStatus(typeof error === 'string' && error !== '' ? error : 'Could not add the video.');
    } finally {
      ingestRunning = false;
    }
  };
  window.notebookCreateVideoNotes = (token, names) => createVideoNotes(token, Array.isArray(names) ? names : []);

  const newVideoNote = async () => {
    if (!media || launchDraft || shared.editingBlocked || ingestRunning) return;
    let staged;
    try {
      staged = await media.pickVideo();
    } catch (error) {
      setStatus(typeof error === 'string' && error !== '' ? error : 'Could not open the video.');
      return;
    }
    if (staged && act.isToken(staged.token) && Array.isArray(staged.names)) createVideoNotes(staged.token, staged.names);
  };
  el.newVideo.addEventListener('click', newVideoNote);

  // Esc cancels a running ingest before anything else sees it.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !ingestRunning) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    media?.cancel();
  }, true);

  const waitForMedia = (element, event, timeout = 15000) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => finish(reject, 'timeout'), timeout);
    const onEvent = () => finish(resolve);
    const onError = () => finish(reject, 'error');
    function finish(settle, value) {
      clearTimeout(timer);
      element.removeEventListener(event, onEvent);
      element.removeEventListener('error', onError);
      settle(value);
    }
    element.addEventListener(event, onEvent);
    element.addEventListener('error', onError);
  });

  const probeVideo = async (id, crossOrigin) => {
    const video = document.createElement('video');
    video.muted = true;
    video.preload = 'auto';
    if (crossOrigin) video.crossOrigin = 'anonymous';
    video.src = media.url(id);
    try {
      await waitForMedia(video, 'loadeddata');
      // The frame's size can arrive after its first data on a busy machine:
      // the element announces it with 'resize'.
      if (!video.videoWidth) await waitForMedia(video, 'resize', 5000).catch(() => undefined);
      const details = {};
      if (Number.isFinite(video.duration)) details.duration = Math.round(video.duration * 1000);
      if (video.videoWidth) {
        details.width = video.videoWidth;
        details.height = video.videoHeight;
        video.currentTime = Math.min(0.1, Number.isFinite(video.duration) ? video.duration / 2 : 0);
        await waitForMedia(video, 'seeked', 5000).catch(() => undefined);
        const scale = Math.min(1, 640 / Math.max(details.width, details.height));
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.round(details.width * scale));
        canvas.height = Math.max(1, Math.round(details.height * scale));
        try {
          canvas.getContext('2d').drawImage(video, 0, 0, canvas.width, canvas.height);
          details.poster = canvas.toDataURL('image/jpeg', 0.75);
        } catch {
          // A frame of another origin cannot be read: no poster.
        }
      }
      return details;
    } finally {
      video.removeAttribute('src');
      video.load();
    }
  };

  const captureVideoDetails = async (id) => {
    let details;
    try {
      details = await probeVideo(id, true);
    } catch {
      try {
        details = await probeVideo(id, false);
      } catch {
        return;
      }
    }
    if (!details) return;
    const note = shared.notes.find((n) => n.video && typeof n.video === 'object' && n.video.id === id);
    if (!note) return;
    for (const key of ['duration', 'width', 'height', 'poster']) if (details[key] !== undefined) note.video[key] = details[key];
    if (note === shared.notes[shared.shown]) act.showVideoHeader(note);
    shared.entries = null;
    act.renderNotes();
    if (!launchDraft) post('saveNote', { note, sort: shared.sortOrder });
  };

  window.notebookMediaEvent = (payload) => {
    switch (payload?.kind) {
      case 'prefs':
        shared.showVideoPreviews = Boolean(payload.showVideoPreviews);
        shared.entries = null;
        act.renderNotes();
        break;
      case 'ingest':
        if (ingestRunning && Number(payload.total) !== 0) {
          setStatus(`Encrypting ${ingestLabel}… ${Math.floor((Number(payload.done) / Number(payload.total)) * 100)}% · Press Esc to cancel.`);
        }
        break;
      case 'upload': {
        const focused = document.activeElement;
        if (focused instanceof HTMLVideoElement && focused.dataset.media === payload.id) {
          setStatus(`Uploading encrypted video ${Math.round(Number(payload.progress) * 100)}%.`);
        }
        break;
      }
      case 'upload-failed':
        if (typeof payload.message === 'string') setStatus(payload.message);
        break;
      case 'dropped':
        if (act.isToken(payload.token) && Array.isArray(payload.names)) createVideoNotes(payload.token, payload.names);
        break;
      case 'dropped-file':
        if (media) act.takeDroppedFile(payload);
        break;
      case 'record-preview': case 'record-error': case 'record-discarded': case 'recorded':
        act.recorderEvent(payload);
        break;
      default:
        break;
    }
  };

  Object.assign(act, { addVideoNotes, createVideoNotes, newVideoNote });
};
