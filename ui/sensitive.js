// The security-details window: shows the recovery phrase, the recovery key
// or the pairing QR code held by the native side, and ends the display with
// `sensitive_finish`.
'use strict';
(() => {
  const host = window.__TARNIX__;
  if (!host || typeof host.invoke !== 'function') return;

  const isMac = /mac/i.test(navigator.platform || '');
  const MOD = isMac ? '⌘' : 'Ctrl';
  const RET = isMac ? '↩' : 'Enter';
  const $ = (id) => document.getElementById(id);
  const title = $('sensitive-title');
  const subtitle = $('sensitive-subtitle');
  const body = $('sensitive-body');
  const fingerprint = $('sensitive-fingerprint');
  const countdown = $('sensitive-countdown');
  const status = $('sensitive-status');
  const actionsBox = $('sensitive-actions');
  const announcer = $('sensitive-announcer');

  let currentView = null;
  let saveStep = 1;
  let showingQr = false;
  let remainingSeconds = 60;
  let timerPaused = false;
  let timer = null;
  let announceTimer = null;
  let finished = false;

  const el = (tag, props = {}, ...children) => {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (['hidden', 'disabled', 'required', 'noValidate', 'autofocus'].includes(key)) node[key] = true;
      else node.setAttribute(key, String(value));
    }
    for (const child of children) if (child) node.append(child);
    return node;
  };
  const button = (label, onClick, cls) => {
    const b = el('button', { type: 'button', class: cls, text: label });
    b.addEventListener('click', onClick);
    return b;
  };
  const spacer = () => el('span', { class: 'spacer', 'aria-hidden': 'true' });
  const message = (error) => String(error?.message ?? error);

  const setStatus = (text, look) => {
    status.textContent = text;
    status.classList.toggle('is-success', look === 'success');
    status.classList.toggle('is-error', look === 'error');
  };
  const announce = (text) => {
    announcer.textContent = '';
    clearTimeout(announceTimer);
    announceTimer = setTimeout(() => { announcer.textContent = text; }, 500);
  };
  const stopCountdown = () => {
    clearInterval(timer);
    timer = null;
  };
  const emptyInputs = () => { for (const input of body.querySelectorAll('input, textarea')) input.value = ''; };

  const finish = async (verified) => {
    if (finished) return;
    finished = true;
    stopCountdown();
    emptyInputs();
    try {
      await host.invoke('sensitive_finish', { verified });
    } catch {
      window.close();
    }
  };

  const copySecret = async () => {
    try {
      setStatus(String(await host.invoke('sensitive_copy_secret', {})), 'success');
    } catch (error) {
      setStatus(message(error), 'error');
    }
  };

  const fullModeSubtitle = () => 'Full Transfer (S3 config + vault key). Anyone scanning this code can unlock this vault. '
    + `Auto-closes in ${remainingSeconds}s.`;

  const startCountdownIfNeeded = () => {
    stopCountdown();
    const v = currentView;
    if (!v || !(v.kind === 'revealRecovery' || (v.kind === 'pairingQr' && v.isFullMode))) return;
    timer = setInterval(() => {
      if (timerPaused) return;
      remainingSeconds -= 1;
      if (remainingSeconds <= 0) {
        finish(false);
        return;
      }
      if (currentView.kind === 'revealRecovery') countdown.textContent = `Auto-closes in ${remainingSeconds}s`;
      else subtitle.textContent = fullModeSubtitle();
    }, 1000);
  };

  const renderWordsOrQr = (words, legacyCode, qr) => {
    if (showingQr && qr) {
      return el('div', { class: 'qr-frame qr-frame--compact' }, el('img', { src: qr, alt: 'Recovery key QR code' }));
    }
    if (Array.isArray(words) && words.length === 12) {
      const list = el('ol', { class: 'word-grid' });
      words.forEach((word, i) => {
        list.append(el('li', { class: 'word-cell' }, el('span', { class: 'word-index', text: `${String(i + 1).padStart(2, ' ')}.` }),
          el('span', { class: 'word-text', 'aria-label': `Word ${i + 1}: ${word}`, text: word })));
      });
      return list;
    }
    if (typeof legacyCode === 'string') return el('div', { class: 'legacy-secret-box', text: legacyCode });
    return null;
  };
  const qrToggle = (qr) => {
    const b = button(showingQr ? 'Show Words' : 'Show QR', () => {
      showingQr = !showingQr;
      render();
    });
    if (!qr) b.hidden = true;
    return b;
  };

  const renderSpotCheck = () => {
    stopCountdown();
    const [a, b] = currentView.spotPositions ?? [0, 1];
    const p = a + 1;
    const q = b + 1;
    title.textContent = 'Confirm Recovery Phrase';
    subtitle.textContent = `Enter word #${p} and word #${q} from the phrase you just saved.`;
    fingerprint.hidden = true;
    countdown.hidden = true;
    setStatus('', null);
    const wordInput = (id) => el('input', { id, type: 'text', autocomplete: 'off', autocorrect: 'off', autocapitalize: 'none',
      spellcheck: 'false', required: true, 'aria-invalid': 'false' });
    const w1 = wordInput('spot-word-1');
    const w2 = wordInput('spot-word-2');
    const e1 = el('p', { id: 'spot-error-1', class: 'field-error', hidden: true });
    const e2 = el('p', { id: 'spot-error-2', class: 'field-error', hidden: true });
    const setError = (input, error, text) => {
      error.textContent = text;
      error.hidden = !text;
      input.setAttribute('aria-invalid', text ? 'true' : 'false');
      if (text) input.setAttribute('aria-describedby', error.id);
      else input.removeAttribute('aria-describedby');
    };
    w1.addEventListener('input', () => setError(w1, e1, ''));
    w2.addEventListener('input', () => setError(w2, e2, ''));
    const verify = el('button', { type: 'submit', class: 'btn-primary', text: `Verify · ${RET}` });
    const form = el('form', { class: 'app-dialog-form', noValidate: true },
      el('div', { class: 'form-group' }, el('label', { for: 'spot-word-1', text: `Word #${p}` }), w1, e1),
      el('div', { class: 'form-group' }, el('label', { for: 'spot-word-2', text: `Word #${q}` }), w2, e2),
      el('div', { class: 'dialog-actions' },
        button('Back · Esc', () => {
          w1.value = '';
          w2.value = '';
          saveStep = 1;
          render();
        }), spacer(), button('Cancel', () => finish(false)), verify));
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      verify.disabled = true;
      try {
        const result = await host.invoke('sensitive_verify_spot_check', { word1: w1.value, word2: w2.value });
        if (result?.ok) {
          w1.value = '';
          w2.value = '';
          await finish(true);
          return;
        }
        verify.disabled = false;
        const first = result?.failedIndex === 0;
        const text = `Word #${first ? p : q} does not match. Check your saved phrase.`;
        setError(first ? w1 : w2, first ? e1 : e2, text);
        setError(first ? w2 : w1, first ? e2 : e1, '');
        (first ? w1 : w2).focus();
        announce(text);
      } catch (error) {
        verify.disabled = false;
        setStatus(message(error), 'error');
      }
    });
    body.replaceChildren(form);
    actionsBox.replaceChildren();
    w1.focus();
  };

  const render = () => {
    const v = currentView;
    if (!v) return;
    if (v.kind === 'saveRecovery' && saveStep === 2) {
      renderSpotCheck();
      return;
    }
    status.classList.remove('is-success', 'is-error');
    if (v.kind === 'saveRecovery') {
      stopCountdown();
      title.textContent = 'Save Your Recovery Phrase';
      subtitle.textContent = 'Tarnixleaf cannot reset this key. Write down these 12 words or save them in a password manager, '
        + 'separate from your backups.';
      body.replaceChildren(...[renderWordsOrQr(v.words, null, v.qrDataUrl)].filter(Boolean));
      fingerprint.textContent = `Key fingerprint: ${v.fingerprint ?? ''}`;
      fingerprint.hidden = false;
      countdown.hidden = true;
      setStatus('', null);
      const next = button(`Continue · ${RET}`, () => {
        saveStep = 2;
        render();
      }, 'btn-primary');
      actionsBox.replaceChildren(button(`Copy · ${MOD} C`, copySecret), qrToggle(v.qrDataUrl), spacer(),
        button('Cancel · Esc', () => finish(false)), next);
      next.focus();
      return;
    }
    if (v.kind === 'revealRecovery') {
      title.textContent = 'Current Recovery Key';
      subtitle.textContent = 'Anyone with this recovery key can unlock a copy of your vault. This window closes automatically in '
        + `${v.autoHideSeconds ?? 60} seconds.`;
      body.replaceChildren(...[renderWordsOrQr(v.words, v.legacyCode, v.qrDataUrl)].filter(Boolean));
      fingerprint.textContent = `Key fingerprint: ${v.fingerprint ?? ''}`;
      fingerprint.hidden = false;
      countdown.textContent = `Auto-closes in ${remainingSeconds}s`;
      countdown.hidden = false;
      const close = button('Close · Esc', () => finish(false), 'btn-primary');
      actionsBox.replaceChildren(button(`Copy · ${MOD} C`, copySecret), qrToggle(v.qrDataUrl), spacer(), close);
      close.focus();
      startCountdownIfNeeded();
      return;
    }
    if (v.kind === 'pairingQr') {
      title.textContent = 'Scan to Pair Device';
      subtitle.textContent = v.isFullMode ? fullModeSubtitle()
        : 'Sync Config Only (S3 bucket + credentials). Receiving device unlocks via Recovery Phrase.';
      fingerprint.hidden = true;
      countdown.hidden = true;
      const parts = [];
      if (v.qrDataUrl) parts.push(el('div', { class: 'qr-frame' }, el('img', { src: v.qrDataUrl, alt: 'Device pairing QR code' })));
      if (v.formattedPin) {
        parts.push(el('div', { class: 'pin-box' },
          el('p', { class: 'pin-caption', text: 'One-time pairing PIN (share separately from the PNG):' }),
          el('div', { class: 'pin-row' }, el('code', { class: 'pin-value', text: v.formattedPin }),
            button(`Copy PIN · ${MOD} C`, copySecret))));
      }
      body.replaceChildren(...parts);
      if (v.errorMessage) setStatus(v.errorMessage, 'error');
      const mode = button(v.isFullMode ? 'Switch to Sync Config Only (no vault key)' : 'Include Vault Key (Full Transfer)', async () => {
        try {
          currentView = await host.invoke('sensitive_toggle_pairing_mode', {});
          remainingSeconds = currentView?.autoHideSeconds || 60;
          render();
        } catch (error) {
          setStatus(message(error), 'error');
        }
      });
      const exportButton = button('Export PIN-Protected PNG…', async () => {
        timerPaused = true;
        exportButton.disabled = true;
        try {
          const view = await host.invoke('sensitive_export_pairing_png', {});
          timerPaused = false;
          exportButton.disabled = false;
          remainingSeconds = 60;
          if (view) {
            currentView = view;
            render();
            setStatus('Exported PIN-protected pairing QR PNG.', 'success');
          }
        } catch (error) {
          timerPaused = false;
          exportButton.disabled = false;
          remainingSeconds = 60;
          setStatus(message(error), 'error');
        }
      });
      actionsBox.replaceChildren(mode, exportButton, spacer(), button('Close · Esc', () => finish(false), 'btn-primary'));
      mode.focus();
      startCountdownIfNeeded();
    }
  };

  document.addEventListener('keydown', (event) => {
    if (event.isComposing) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      if (currentView?.kind === 'saveRecovery' && saveStep === 2) {
        emptyInputs();
        saveStep = 1;
        render();
      } else {
        finish(false);
      }
      return;
    }
    const primary = isMac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
    if (primary && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'c') {
      const selected = String(window.getSelection?.() ?? '') !== '';
      const inField = document.activeElement instanceof HTMLInputElement || document.activeElement instanceof HTMLTextAreaElement;
      const pairing = currentView?.kind === 'pairingQr';
      if (!selected && (!inField || pairing) && (!pairing || currentView.formattedPin)) {
        event.preventDefault();
        copySecret();
      }
      return;
    }
    if (['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(event.key)) {
      const current = document.activeElement;
      if (!(current instanceof HTMLButtonElement)) return;
      const buttons = [...document.querySelectorAll('button')].filter((b) => !b.disabled && b.getClientRects().length > 0);
      const index = buttons.indexOf(current);
      if (buttons.length < 2 || index < 0) return;
      const step = event.key === 'ArrowRight' || event.key === 'ArrowDown' ? 1 : -1;
      buttons[(index + step + buttons.length) % buttons.length].focus();
      event.preventDefault();
    }
  });

  (async () => {
    try {
      currentView = await host.invoke('sensitive_get_state', {});
      remainingSeconds = currentView?.autoHideSeconds || 60;
      render();
    } catch (error) {
      setStatus(message(error), 'error');
    }
  })();
})();
