// The video recorder dialog: camera preview, recording and saving a video note.
// Shared state written here: none.

import { formatDuration } from './formats.js';

export const install = (page) => {
  const { shared, act, $, isMac, launchDraft, media } = page;
  const recorder = {
    dialog: $('[data-record]'),
    preview: $('[data-record-preview]'),
    status: $('[data-record-status]'),
    cancel: $('[data-record-cancel]'),
    toggle: $('[data-record-toggle]'),
    button: $('[data-record-video]'),
  };
  const canRecord = Boolean(media) && !launchDraft && Boolean(window.notebookCanRecordVideo);
  let recordState = 'closed';
  let recordStarted = 0;
  let recordTicker = null;
  let recordStarting = false;
  let recordReturnFocus = null;
  recorder.button.hidden = !canRecord;
  if (!isMac) {
    recorder.button.querySelector('kbd').textContent = 'Ctrl Shift R';
    recorder.button.setAttribute('aria-keyshortcuts', 'Control+Shift+R');
  }
  const showRecordingTime = () => {
    recorder.status.textContent =
      `Recording ${formatDuration(Date.now() - recordStarted)} · Space to stop · Esc to discard`;
  };
  const setRecordState = (state, text) => {
    clearInterval(recordTicker);
    recordTicker = null;
    recordState = state;
    const recording = state === 'recording';
    recorder.dialog.classList.toggle('recording', recording);
    recorder.toggle.querySelector('span').textContent = recording ? '■ Stop' : '● Record';
    recorder.toggle.setAttribute('aria-label', recording ? 'Stop recording' : 'Start recording');
    const hadFocus = document.activeElement === recorder.toggle;
    recorder.toggle.disabled = state !== 'ready' && !recording;
    // A disabled toggle would drop focus out of the dialog.
    if (hadFocus && recorder.toggle.disabled && recorder.dialog.open) recorder.cancel.focus();
    if (text !== undefined) recorder.status.textContent = text;
    if (recording) {
      recordStarted = Date.now();
      showRecordingTime();
      recordTicker = setInterval(showRecordingTime, 250);
    }
  };
  const clearRecordPreview = () => recorder.preview.removeAttribute('src');
  const failureText = (error, fallback) => (typeof error === 'string' && error !== '' ? error : fallback);

  // True when the recorder exists here, whether or not it opened now.
  const openRecorder = () => {
    if (!canRecord) return false;
    if (shared.editingBlocked || recordState !== 'closed') return true;
    act.finishEdit();
    shared.player?.pause();
    recordReturnFocus = document.activeElement;
    clearRecordPreview();
    setRecordState('opening', 'Starting camera…');
    recorder.dialog.showModal();
    recorder.cancel.focus();
    media.recordOpen().catch((error) => {
      if (recordState === 'closed') return;
      setRecordState('error', failureText(error, 'Could not open the camera.'));
    });
    return true;
  };
  window.notebookOpenRecorder = () => { openRecorder(); };

  const toggleRecording = async () => {
    if (recordState === 'ready') {
      if (recordStarting) return;
      recordStarting = true;
      try {
        await media.recordStart();
      } catch (error) {
        if (recordState === 'ready') setRecordState('error', failureText(error, 'Could not start recording.'));
        return;
      } finally {
        recordStarting = false;
      }
      if (recordState === 'ready') setRecordState('recording');
    } else if (recordState === 'recording') {
      setRecordState('saving', 'Encrypting the recording…');
      media.recordStop(true);
    }
  };
  const closeRecorder = () => {
    if (recordState === 'closed') return;
    if (recordState !== 'saving') media.recordStop(false);
    setRecordState('closed');
    if (recorder.dialog.open) recorder.dialog.close();
    clearRecordPreview();
    const target = recordReturnFocus;
    recordReturnFocus = null;
    if (target?.isConnected && target !== document.body) target.focus({ preventScroll: true });
    else act.focusRow(act.rowFor(shared.selected));
  };
  const escapeRecorder = () => {
    if (recordState !== 'saving') closeRecorder();
  };

  recorder.cancel.addEventListener('click', closeRecorder);
  recorder.toggle.addEventListener('click', toggleRecording);
  recorder.dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    escapeRecorder();
  });
  recorder.dialog.addEventListener('keydown', (e) => {
    if (e.isComposing || e.ctrlKey || e.altKey || e.metaKey) return;
    switch (e.key) {
      case ' ':
        if (!e.repeat) toggleRecording();
        break;
      case 'Escape':
        escapeRecorder();
        break;
      case 'ArrowLeft': case 'ArrowUp':
        recorder.cancel.focus();
        break;
      case 'ArrowRight': case 'ArrowDown':
        (recorder.toggle.disabled ? recorder.cancel : recorder.toggle).focus();
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  });
  recorder.button.addEventListener('click', openRecorder);

  const recorderEvent = (payload) => {
    switch (payload.kind) {
      case 'record-preview': {
        const frame = payload.frame;
        if (recordState === 'closed' || typeof frame !== 'string' || !/^data:image\/jpeg[;,]/i.test(frame)) return;
        recorder.preview.src = frame;
        if (recordState === 'opening') {
          setRecordState('ready', 'Press Space to start recording. Esc closes.');
          recorder.toggle.focus();
        }
        break;
      }
      case 'record-error':
        if (recordState === 'closed') return;
        setRecordState('error', typeof payload.message === 'string' ? payload.message : '');
        recorder.cancel.focus();
        break;
      case 'record-discarded':
        if (recordState !== 'saving') return;
        setRecordState('error', 'Nothing was recorded. Close and try again.');
        recorder.cancel.focus();
        break;
      case 'recorded': {
        const wasOpen = recordState !== 'closed';
        setRecordState('closed');
        if (wasOpen) {
          if (recorder.dialog.open) recorder.dialog.close();
          clearRecordPreview();
          recordReturnFocus = null;
        }
        if (payload.info && typeof payload.info === 'object') act.addVideoNotes([payload.info]);
        break;
      }
      default:
        break;
    }
  };

  Object.assign(act, { openRecorder, recorderEvent });
};
