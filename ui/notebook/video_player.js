// The video player of a video note and inline videos while reading.
// Shared state written here: player.

import { formatDuration, formatSize } from './formats.js';
import { MEDIA_ID, isRasterImage } from './body_reader.js';

export const install = (page) => {
  const { shared, act, el, isMac, media, primary, setStatus, shortcutLetter } = page;
  const saveKeyCaption = isMac ? '⌘ S' : 'Ctrl+S';
  const saveKeyShortcut = isMac ? 'Meta+S' : 'Control+S';
  const videoTitleText = `Space play or pause · ← → seek 5 s · F full screen · ${saveKeyCaption} Save Video…`;
  const videoKeyShortcuts = `Space ArrowLeft ArrowRight F ${saveKeyShortcut}`;
  const MEDIA_STATES = {
    local: () => 'Video stored encrypted on this device.',
    remote: () => 'Streaming encrypted video from S3 / R2.',
    waiting: () => 'Waiting for another device to finish uploading this video.',
    unavailable: () => 'This video is not on this device. Set up S3 / R2 sync to stream it.',
    uploading: (progress) => `Uploading encrypted video ${Math.round((Number(progress) || 0) * 100)}%.`,
  };
  let playerParts = null;
  const mediaControls = new WeakMap();
  const isPlayer = (target) => target instanceof HTMLVideoElement && target.hasAttribute('data-media') &&
    target.hasAttribute('src');
  const keyed = (label, key) => {
    const span = document.createElement('span');
    span.textContent = label;
    const kbd = document.createElement('kbd');
    kbd.textContent = key;
    return [span, ' ', kbd];
  };
  const controlButton = (marker, label, key, shortcut) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.setAttribute(marker, '');
    button.setAttribute('aria-keyshortcuts', shortcut);
    button.append(...keyed(label, key));
    return button;
  };

  const syncVideoControls = () => {
    if (!shared.player || !playerParts) return;
    const playing = !shared.player.paused && !shared.player.ended;
    playerParts.play.querySelector('span').textContent = playing ? '❚❚ Pause' : '▶ Play';
    playerParts.play.setAttribute('aria-label', playing ? 'Pause video' : 'Play video');
    el.videoNote.classList.toggle('playing', playing);
    const length = Number.isFinite(shared.player.duration) ? shared.player.duration : 0;
    playerParts.time.textContent = `${formatDuration(shared.player.currentTime * 1000)} / ${formatDuration(length * 1000)}`;
    if (document.activeElement !== playerParts.seek) {
      playerParts.seek.value = String(length > 0 ? Math.round((shared.player.currentTime / length) * 1000) : 0);
    }
    playerParts.seek.disabled = !(length > 0);
  };

  const describeVideo = async (video, failed) => {
    if (!media || !isPlayer(video)) return;
    let status = null;
    try {
      const list = await media.status([video.dataset.media]);
      status = Array.isArray(list) ? list.find((s) => s?.id === video.dataset.media) ?? null : null;
    } catch {
      status = null;
    }
    if (!failed && document.activeElement !== video) return;
    let text = status && MEDIA_STATES[status.state] ? MEDIA_STATES[status.state](status.progress) : '';
    if (failed && status && ['local', 'remote', 'uploading'].includes(status.state)) {
      text = `This video format cannot play here. Press ${saveKeyCaption} to save it and open it in another app.`;
    }
    if (text) setStatus(failed ? text : `${text} ${videoTitleText}.`);
  };

  const togglePlayback = (video) => {
    if (video.paused || video.ended) video.play()?.catch?.(() => describeVideo(video, true));
    else video.pause();
  };

  const toggleVideoFullscreen = (video) => {
    try {
      if (document.fullscreenElement) {
        document.exitFullscreen?.().catch(() => {});
        return;
      }
      const target = video === shared.player ? el.videoNote : video;
      const request = target.requestFullscreen?.bind(target) ?? target.webkitRequestFullscreen?.bind(target);
      const fallback = () => video.webkitEnterFullscreen?.();
      if (!request) fallback();
      else Promise.resolve(request()).catch(fallback);
    } catch {
      // Full screen may be unavailable in the web view.
    }
  };
  document.addEventListener('fullscreenchange', () => {
    if (document.fullscreenElement || document.activeElement instanceof HTMLVideoElement) return;
    (shared.player ?? el.body.querySelector('video[data-media][src]'))?.focus({ preventScroll: true });
  });

  const exportVideoOf = async (video) => {
    try {
      await media.exportVideo(video.dataset.media);
    } catch (error) {
      setStatus(typeof error === 'string' && error !== '' ? error : 'Could not save the video.');
    }
    video.focus();
  };

  const handleVideoKey = (e, video) => {
    if (primary(e) && !e.altKey && !e.shiftKey && shortcutLetter(e) === 's') {
      if (!e.repeat) exportVideoOf(video);
      return true;
    }
    if (e.altKey || e.metaKey || e.ctrlKey) return false;
    const letter = shortcutLetter(e);
    if (e.key === ' ' || letter === 'k') {
      if (!e.repeat) togglePlayback(video);
    } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      const step = e.key === 'ArrowLeft' ? -5 : 5;
      const length = Number.isFinite(video.duration) ? video.duration : Infinity;
      video.currentTime = Math.min(length, Math.max(0, video.currentTime + step));
    } else if (letter === 'f') {
      if (!e.repeat) toggleVideoFullscreen(video);
    } else {
      return false;
    }
    return true;
  };

  const hideVideoPane = () => {
    shared.player?.pause();
    shared.player = null;
    playerParts = null;
    el.videoNote.replaceChildren();
    el.videoNote.hidden = true;
  };
  const showVideoHeader = (note) => {
    const video = note && typeof note.video === 'object' && note.video !== null ? note.video : null;
    if (!video || !media || typeof video.id !== 'string' || !MEDIA_ID.test(video.id)) {
      hideVideoPane();
      return;
    }
    if (!shared.player || shared.player.dataset.media !== video.id) {
      shared.player?.pause();
      const frame = document.createElement('div');
      frame.className = 'video-frame';
      const element = document.createElement('video');
      element.setAttribute('data-media', video.id);
      element.preload = 'metadata';
      element.playsInline = true;
      element.tabIndex = 0;
      element.title = videoTitleText;
      element.setAttribute('aria-label', `Video ${typeof video.name === 'string' && video.name !== '' ? video.name : 'note'}`);
      element.setAttribute('aria-keyshortcuts', videoKeyShortcuts);
      element.src = media.url(video.id);
      frame.append(element);
      const controls = document.createElement('div');
      controls.className = 'video-controls';
      controls.setAttribute('role', 'group');
      controls.setAttribute('aria-label', 'Video controls');
      const play = controlButton('data-video-play', '▶ Play', 'Space', 'Space');
      const time = document.createElement('span');
      time.className = 'video-time';
      time.setAttribute('data-video-time', '');
      const seek = document.createElement('input');
      seek.type = 'range';
      seek.setAttribute('data-video-seek', '');
      seek.min = '0';
      seek.max = '1000';
      seek.step = '1';
      seek.value = '0';
      seek.setAttribute('aria-label', 'Seek');
      seek.title = 'Seek · ← → 5 s';
      const full = controlButton('data-video-fullscreen', 'Full screen', 'F', 'F');
      const save = controlButton('data-video-save', 'Save Video…', saveKeyCaption, saveKeyShortcut);
      controls.append(play, time, seek, full, save);
      const caption = document.createElement('small');
      element.addEventListener('click', () => togglePlayback(element));
      seek.addEventListener('input', () => {
        if (Number.isFinite(element.duration)) element.currentTime = (Number(seek.value) / 1000) * element.duration;
      });
      play.addEventListener('click', () => togglePlayback(element));
      full.addEventListener('click', () => toggleVideoFullscreen(element));
      save.addEventListener('click', () => exportVideoOf(element));
      for (const type of ['play', 'pause', 'ended', 'timeupdate', 'durationchange', 'loadedmetadata', 'seeked']) {
        element.addEventListener(type, syncVideoControls);
      }
      el.videoNote.replaceChildren(frame, controls, caption);
      shared.player = element;
      playerParts = { play, time, seek, caption };
      syncVideoControls();
    }
    if (typeof video.poster === 'string' && isRasterImage(video.poster) && shared.player.getAttribute('poster') !== video.poster) {
      shared.player.setAttribute('poster', video.poster);
    }
    const length = typeof video.duration === 'number' && Number.isFinite(video.duration) ? formatDuration(video.duration) : '';
    const size = typeof video.size === 'number' ? formatSize(video.size) : '';
    playerParts.caption.textContent = [typeof video.name === 'string' ? video.name : '', length, size]
      .filter((part) => part !== '').join(' · ');
    el.videoNote.hidden = false;
  };

  // Inline video references play only while reading.
  const MEDIA_ATTRIBUTES = ['src', 'controls', 'preload', 'playsinline', 'tabindex', 'aria-label', 'aria-keyshortcuts', 'title'];
  const updateVideoControls = () => {
    for (const video of el.body.querySelectorAll('video[data-media]')) {
      const saved = mediaControls.get(video);
      if (shared.editing) {
        if (!saved) continue;
        video.pause();
        for (const [name, value] of saved) {
          if (value === null) video.removeAttribute(name);
          else video.setAttribute(name, value);
        }
        mediaControls.delete(video);
        video.load();
      } else if (!saved && media && MEDIA_ID.test(video.getAttribute('data-media'))) {
        mediaControls.set(video, MEDIA_ATTRIBUTES.map((name) => [name, video.getAttribute(name)]));
        const name = video.getAttribute('data-name');
        video.setAttribute('src', media.url(video.getAttribute('data-media')));
        video.setAttribute('controls', '');
        video.setAttribute('preload', 'metadata');
        video.setAttribute('playsinline', '');
        video.setAttribute('tabindex', '0');
        video.setAttribute('aria-label', name ? `Video ${name}` : 'Video');
        video.setAttribute('aria-keyshortcuts', videoKeyShortcuts);
        video.setAttribute('title', videoTitleText);
      }
    }
  };
  const focusVideoPlayer = () => shared.player?.focus({ preventScroll: true });
  const toggleRowPlayer = (row) => {
    const note = shared.notes[Number(row.dataset.index)];
    if (!shared.player || !note?.video || note.video.id !== shared.player.dataset.media) return false;
    togglePlayback(shared.player);
    return true;
  };
  const playerKeys = (e, t) => {
    if (isPlayer(t)) return handleVideoKey(e, t);
    if (shared.player && el.videoNote.contains(t) && !(t instanceof HTMLInputElement) && e.key !== ' ' && e.key !== 'Enter') {
      return handleVideoKey(e, shared.player);
    }
    return false;
  };
  for (const area of [el.body, el.videoNote]) {
    area.addEventListener('play', (e) => {
      if (e.target instanceof HTMLMediaElement && e.target.dataset.media) media?.setPlaying(e.target.dataset.media, true);
    }, true);
    area.addEventListener('pause', (e) => {
      if (e.target instanceof HTMLMediaElement && e.target.dataset.media) media?.setPlaying(e.target.dataset.media, false);
    }, true);
    area.addEventListener('focus', (e) => { if (isPlayer(e.target)) describeVideo(e.target, false); }, true);
    area.addEventListener('error', (e) => { if (isPlayer(e.target)) describeVideo(e.target, true); }, true);
  }

  Object.assign(act, { showVideoHeader, updateVideoControls, focusVideoPlayer, toggleRowPlayer, playerKeys });
};
