// Connects the notebook editor to the native side: message handlers become
// commands, native events reach the editor's entry points, editor calls get
// their answers, and the editor is mounted once the start-up data is in. What
// a save says (named versions and pictures, retries, sending again, the notes
// handed over on close and lock) is the save protocol's, in notebook/.
import { createSaveProtocol } from './notebook/save_protocol.js';

(() => {
  const host = window.__TARNIX__;
  if (!host || typeof host.invoke !== 'function' || typeof host.listen !== 'function') return;

  let pendingStatus;
  let pendingVaultFull;
  let editorMounted = false;

  const setStatus = (text) => {
    const line = document.querySelector('[data-status]');
    if (line) {
      line.textContent = text;
      line.title = text;  // the line is cut at the window's edge; the whole text stays readable
    } else {
      pendingStatus = text;
    }
  };
  const present = (value) => !(value === undefined || value === null || value === false || value === 0 || value === '');
  const isObject = (value) => typeof value === 'object' && value !== null;
  const entry = (name) => (typeof window[name] === 'function' ? window[name] : undefined);
  const call = (name, args) => host.invoke(name, args ?? {});
  const quiet = (promise) => promise.catch(() => undefined);

  const saving = createSaveProtocol({ call, setStatus, entry });

  const handler = (post) => Object.freeze({ postMessage: (payload) => { post(payload); } });
  window.webkit = {
    messageHandlers: {
      save: handler((payload) => saving.save(payload)),
      saveNote: handler((payload) => saving.saveNote(payload)),
      attachment: handler((payload) => {
        if (!isObject(payload) || typeof payload.name !== 'string' || typeof payload.url !== 'string') return;
        quiet(call('editor_export_attachment', { name: payload.name, url: payload.url })
          .catch(() => setStatus('Could not save attachment')));
      }),
      openLink: handler((url) => {
        if (typeof url !== 'string') return;
        quiet(call('editor_open_link', { url }));
      }),
      openLibrary: handler((payload) => quiet(call('editor_open_library', { payload }).catch((error) => {
        if (typeof error === 'string' && error !== '') setStatus(error);
        entry('notebookRestoreDraftFocus')?.();
      }))),
    },
  };

  const decodeBase64 = (text) => {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };
  // A file the native side handed over: its size, its first bytes, its
  // base64 text when it came as one (a large file), and its bytes, decoded
  // only when first asked for. A picture goes into a note with no more than
  // its first bytes and its text: decoding tens of megabytes, and making a
  // File of them, would hold up the page for a large part of a second.
  const handedOver = (reply) => {
    if (typeof reply === 'string') {
      if (reply.length % 4 !== 0) throw 'Could not read the attachment.';
      const padding = reply.endsWith('==') ? 2 : reply.endsWith('=') ? 1 : 0;
      let bytes = null;
      return Object.freeze({
        size: (reply.length / 4) * 3 - padding,
        base64: reply,
        head: (count) => decodeBase64(reply.slice(0, Math.ceil(count / 3) * 4)).subarray(0, count),
        bytes: () => (bytes ??= decodeBase64(reply)),
      });
    }
    const bytes = reply instanceof Uint8Array ? reply : Uint8Array.from(Array.isArray(reply) ? reply : []);
    return Object.freeze({ size: bytes.length, base64: null, head: (count) => bytes.subarray(0, count), bytes: () => bytes });
  };

  const mediaUrl = (id) => {
    if (typeof host.mediaBase === 'string') return host.mediaBase + id;
    return window.notebookPlatform === 'windows' ? 'http://tarnix-media.localhost/' + id : 'tarnix-media://localhost/' + id;
  };
  window.notebookMedia = {
    url: mediaUrl,
    pick: () => call('media_pick_attachment'),
    pickVideo: () => call('media_pick_video'),
    takeFile: async (token) => handedOver(await host.invoke('media_take_file', { token }, { bytesAsText: true })),
    ingest: (token) => call('media_ingest_staged', { token }),
    cancel: () => quiet(call('media_cancel_ingest')),
    stageClipboard: () => call('media_stage_clipboard').catch(() => null),
    status: (ids) => call('media_status', { ids }),
    setPlaying: (id, playing) => quiet(call('media_set_playing', { id, playing })),
    exportVideo: (id) => call('media_export', { id }),
    recordOpen: () => call('record_open'),
    recordStart: () => call('record_start'),
    recordStop: (keep) => quiet(call('record_stop', { keep })),
    // The native side's small copy of a picture it holds in a note, named
    // as the saves name it (one digest for both); null when it has none.
    heldPictureCopy: async (id, source) => {
      // A note that came with a pull is shown before the save protocol
      // holds it (see applySyncedNotes): looked up once that is done.
      await undefined;
      const name = await saving.pictureName(id, source);
      return name ? call('media_held_picture_copy', { id, length: name.length, sha256: name.sha256 }) : null;
    },
  };

  const answer = async (request) => {
    const { method, args } = request;
    const run = (name, ...params) => {
      const fn = entry(name);
      return fn ? { found: true, value: fn(...params) } : { found: false };
    };
    const asBool = (name) => {
      const r = run(name);
      return r.found ? Boolean(r.value) : false;
    };
    const orNull = (r) => (r.found && r.value !== null && r.value !== undefined ? r.value : null);
    switch (method) {
      case 'canReload': return asBool('notebookCanReload');
      case 'beginPull': return asBool('notebookBeginPull');
      case 'applySyncedNotes': {
        const r = run('notebookApplySyncedNotes', args);
        if (r.found && r.value) saving.holdAll(args);
        return r.found ? Boolean(r.value) : false;
      }
      case 'applyBackgroundSyncedNotes': {
        const r = run('notebookApplyBackgroundSyncedNotes', args);
        const status = r.found ? r.value?.status : undefined;
        if (status === 'applied') saving.holdAll(args);
        else if (status === 'partial') saving.holdAll(args, r.value.activeID);
        return orNull(r) ?? { status: 'failed' };
      }
      case 'pendingEdits': {
        // Typing not yet posted is taken first, then the save protocol's.
        return saving.pendingEdits(orNull(run('notebookPendingEdits')));
      }
      case 'draftNote': return orNull(run('notebookDraftNote'));
      case 'setClosing':
        run('notebookSetClosing', Boolean(args));
        return true;
      case 'migrateLegacy': {
        const fn = entry('notebookMigrateLegacy');
        if (!fn || !isObject(args) || !Array.isArray(args.legacyNotes)) return null;
        let date = Number(args.legacyDate);
        if (!date) date = Date.now();
        return fn(args.legacyNotes, date);
      }
      default: return null;
    }
  };
  const onRpc = async (request) => {
    if (!isObject(request) || typeof request.id !== 'number') return;
    let result = null;
    try {
      result = await answer(request);
    } catch {
      result = null;
    }
    if (result === undefined) result = null;
    await quiet(call('editor_rpc_reply', { id: request.id, result }));
  };

  const events = [
    ['tarnix://media', (p) => { if (isObject(p)) entry('notebookMediaEvent')?.(p); }],
    ['tarnix://status', (p) => { if (typeof p === 'string') setStatus(saving.statusText(p)); }],
    ['tarnix://sync-progress', (p) => {
      if (!isObject(p)) return;
      window.notebookHasSync = present(p.hasSync);
      entry('notebookSetSyncing')?.(present(p.syncing), present(p.blockEditing));
    }],
    ['tarnix://restore-draft-focus', () => { entry('notebookRestoreDraftFocus')?.(); }],
    ['tarnix://reload-editor', () => {
      entry('notebookKeepOpenNote')?.();
      window.location.reload();
    }],
    ['tarnix://dialog-notice', (p) => { if (isObject(p) && present(p.message)) setStatus(String(p.message)); }],
    ['tarnix://rpc', (p) => { onRpc(p); }],
    ['tarnix://save-again', (p) => { saving.saveAgain(p); }],
    // Saves refused for size ({title, message}), or a batch written (null):
    // the page's notice, which never takes the keys, and its version rule.
    ['tarnix://vault-full', (p) => {
      const payload = isObject(p) && typeof p.message === 'string' ? { title: String(p.title ?? ''), message: p.message } : null;
      if (editorMounted) entry('notebookVaultFull')?.(payload);
      else pendingVaultFull = payload;
    }],
  ];

  const setOrDelete = (name, value) => {
    if (present(value)) window[name] = value;
    else delete window[name];
  };
  const storeBootstrap = (data) => {
    window.notebookPlatform = present(data.platform) ? data.platform : 'macos';
    window.notebookLaunchDraft = present(data.launchDraft);
    setOrDelete('notebookSelectedNoteID', data.selectedNoteId);
    window.notebookInitialSyncing = present(data.initialSyncing);
    window.notebookHasSync = present(data.hasSync);
    window.notebookShowVideoPreviews = present(data.showVideoPreviews);
    window.notebookCanRecordVideo = present(data.canRecordVideo);
    if (present(data.deviceName)) window.notebookDeviceName = data.deviceName;
    if (present(data.locale)) window.notebookLocale = data.locale;
    if (present(data.dateLocale)) window.notebookDateLocale = data.dateLocale;
    setOrDelete('initialNotes', data.initialNotes);
    if (isObject(data.initialNotes)) saving.holdAll(data.initialNotes.notes);
  };

  (async () => {
    // All asked for at once: each is a round trip to the native side, and
    // the start-up waits for every one.
    await Promise.all(events.map(([name, handle]) =>
      host.listen(name, (event) => handle(event ? event.payload : undefined))));
    let data;
    try {
      data = await call('bootstrap_editor');
    } catch {
      return;
    }
    if (isObject(data)) storeBootstrap(data);
    entry('__tarnixMountEditor')?.();
    editorMounted = true;
    if (pendingVaultFull) entry('notebookVaultFull')?.(pendingVaultFull);
    pendingVaultFull = undefined;
    if (pendingStatus !== undefined) {
      const text = pendingStatus;
      pendingStatus = undefined;
      setStatus(text);
    }
    quiet(call('editor_ready'));
  })().catch(() => undefined);
  void editorMounted;
})();
