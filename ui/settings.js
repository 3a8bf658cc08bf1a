// The settings window: renders the native side's settings state and turns
// every change into one command. It keeps no settings of its own.
'use strict';
(() => {
  const host = window.__TARNIX__;
  const root = document.getElementById('settings-root');
  const confirmDialog = document.querySelector('dialog[data-settings-confirm]');
  if (!host || typeof host.invoke !== 'function' || typeof host.listen !== 'function' || !root || !confirmDialog) return;
  const live = document.getElementById('settings-live');

  let currentState = null;
  let activeTab = 'security';
  let confirmCallback = null;
  let confirmOpener = null;
  const edited = new Set();  // ids of fields changed since the last render

  const call = (name, args) => host.invoke(name, args ?? {});
  const message = (error) => String(error?.message ?? error);
  const ret = () => (currentState?.isMacos ? '↩' : 'Enter');
  const validPin = (pin) => /^[0-9]{4,16}$/.test(pin);

  const el = (tag, props = {}, ...children) => {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null) continue;
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (['hidden', 'disabled', 'checked', 'required', 'noValidate', 'autofocus'].includes(key)) node[key] = Boolean(value);
      else if (key === 'value') node.value = value;
      else node.setAttribute(key, String(value));
    }
    for (const child of children) if (child) node.append(child);
    return node;
  };
  const button = (label, onClick, cls, submit) => {
    const b = el('button', { type: submit ? 'submit' : 'button', class: cls, text: label });
    if (onClick) b.addEventListener('click', onClick);
    return b;
  };
  const spacer = () => el('span', { class: 'spacer', 'aria-hidden': 'true' });
  const actions = (...children) => el('div', { class: 'dialog-actions' }, ...children);
  const card = (heading, ...children) => el('section', { class: 'settings-card' }, el('h2', { text: heading }), ...children);
  const statusLine = (polite = true) => el('p', { class: 'dialog-status', role: polite ? 'status' : undefined,
    'aria-live': polite ? 'polite' : undefined });
  const announce = (text) => {
    if (!live || !text) return;
    live.textContent = '';
    setTimeout(() => { live.textContent = text; }, 10);
  };
  const setStatus = (line, text, look) => {
    line.textContent = text ?? '';
    line.classList.toggle('is-success', look === 'success');
    line.classList.toggle('is-error', look === 'error');
    announce(text);
  };
  const errorElement = (id) => el('p', { id, class: 'field-error', hidden: true });
  const setFieldError = (input, error, text) => {
    error.textContent = text;
    error.hidden = !text;
    input.setAttribute('aria-invalid', text ? 'true' : 'false');
    if (text) input.setAttribute('aria-describedby', error.id);
    else input.removeAttribute('aria-describedby');
  };
  const makePinInput = (id, placeholder) => el('input', { id, type: 'password', inputmode: 'numeric', autocomplete: 'off',
    maxlength: 16, autocorrect: 'off', autocapitalize: 'none', spellcheck: 'false', required: true, 'aria-invalid': 'false',
    'data-sensitive-input': 'true', placeholder });
  const group = (label, input, error) => el('div', { class: 'form-group' }, el('label', { for: input.id, text: label }), input, error);
  const form = (onSubmit, ...children) => {
    const f = el('form', { class: 'app-dialog-form', noValidate: true }, ...children);
    f.addEventListener('submit', (event) => {
      event.preventDefault();
      onSubmit();
    });
    return f;
  };
  const scrub = () => {
    for (const input of document.querySelectorAll('[data-sensitive-input="true"]')) if (input.value) input.value = '';
  };
  const closeWindow = () => {
    scrub();
    call('settings_close').catch(() => undefined);
  };
  const keep = (state) => { if (state && typeof state === 'object') currentState = state; };
  const keepAndRender = (state) => {
    keep(state);
    render();
  };

  // ---- confirmation dialog ----
  const showDestructiveConfirm = (title, description, confirmLabel, action) => {
    confirmOpener = document.activeElement;
    confirmCallback = action;
    const cancel = button('Cancel · Esc', () => confirmDialog.close());
    cancel.autofocus = true;
    const confirm = button(confirmLabel, async () => {
      const run = confirmCallback;
      confirmCallback = null;
      confirmDialog.close();
      if (run) await run();
    }, 'btn-danger');
    confirmDialog.replaceChildren(el('h1', { id: 'settings-confirm-title', text: title }),
      el('p', { class: 'dialog-subtitle', text: description }), actions(spacer(), cancel, confirm));
    confirmDialog.showModal();
    cancel.focus();
  };
  confirmDialog.addEventListener('close', () => {
    confirmCallback = null;
    confirmDialog.replaceChildren();
    const opener = confirmOpener;
    confirmOpener = null;
    if (opener?.isConnected) opener.focus();
  });

  const moveAmongButtons = (event, scope) => {
    const current = document.activeElement;
    if (!(current instanceof HTMLButtonElement) || !scope.contains(current)) return false;
    const buttons = [...scope.querySelectorAll('button')].filter((b) => !b.disabled && b.getClientRects().length > 0);
    const index = buttons.indexOf(current);
    if (buttons.length < 2 || index < 0) return false;
    const step = event.key === 'ArrowRight' || event.key === 'ArrowDown' ? 1 : -1;
    buttons[(index + step + buttons.length) % buttons.length].focus();
    event.preventDefault();
    return true;
  };

  document.addEventListener('keydown', (event) => {
    if (event.isComposing) return;
    if (confirmDialog.open) {
      if (['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(event.key)) moveAmongButtons(event, confirmDialog);
      return;  // Esc closes the confirmation through the dialog's own cancel
    }
    if (event.key === 'Escape') {
      event.preventDefault();
      closeWindow();
    }
  });

  // ---- cards ----
  const renderChangePinCard = (heading, label) => {
    const current = makePinInput('change-pin-current', 'Current PIN');
    const next = makePinInput('change-pin-new', 'New PIN (4–16 digits)');
    const again = makePinInput('change-pin-confirm', 'Confirm new PIN');
    const error = errorElement('change-pin-err');
    const status = statusLine();
    const submit = button(label, null, 'btn-primary', true);
    const inputs = [current, next, again];
    const clearAll = () => inputs.forEach((i) => setFieldError(i, error, ''));
    inputs.forEach((i) => i.addEventListener('input', () => {
      clearAll();
      setStatus(status, '', null);
    }));
    const onSubmit = async () => {
      clearAll();
      setStatus(status, '', null);
      const [c, n, a] = inputs.map((i) => i.value.trim());
      if (!validPin(c)) { setFieldError(current, error, 'Enter your current 4–16 digit PIN.'); current.focus(); return; }
      if (!validPin(n)) { setFieldError(next, error, 'New PIN must be 4 to 16 digits (0–9).'); next.focus(); return; }
      if (n !== a) { setFieldError(again, error, 'New PINs do not match.'); again.value = ''; again.focus(); return; }
      submit.disabled = true;
      try {
        await call('settings_change_pin', { currentPin: c, newPin: n });
        inputs.forEach((i) => { i.value = ''; });
        setStatus(status, 'PIN updated.', 'success');
      } catch (e) {
        inputs.forEach((i) => { i.value = ''; });
        setFieldError(current, error, message(e));
        current.focus();
      }
      submit.disabled = false;
    };
    return card(heading, form(onSubmit, group('Current PIN', current), group('New PIN (4–16 digits)', next),
      group('Confirm new PIN', again, error), status, actions(spacer(), submit)));
  };

  const decoyPinForm = (ids, labels, command, argName, onSuccess, extraAction) => {
    const first = makePinInput(ids[0], labels[1]);
    const second = makePinInput(ids[1], 'Confirm decoy PIN');
    const error = errorElement(ids[2]);
    const status = statusLine();
    const submit = button(labels[2], null, 'btn-primary', true);
    [first, second].forEach((i) => i.addEventListener('input', () => setFieldError(i, error, '')));
    const onSubmit = async () => {
      setFieldError(first, error, '');
      setFieldError(second, error, '');
      const a = first.value.trim();
      const b = second.value.trim();
      if (!validPin(a)) { setFieldError(first, error, 'PIN must be 4 to 16 digits (0–9).'); first.focus(); return; }
      if (a !== b) { setFieldError(second, error, 'PINs do not match.'); second.value = ''; second.focus(); return; }
      submit.disabled = true;
      try {
        const state = await call(command, { [argName]: a });
        first.value = '';
        second.value = '';
        onSuccess(state, status);
      } catch (e) {
        first.value = '';
        second.value = '';
        setFieldError(first, error, message(e));
        first.focus();
      }
      submit.disabled = false;
    };
    const extra = extraAction ? extraAction(status) : null;
    return { status, form: form(onSubmit, group(labels[0], first), group('Confirm Decoy PIN', second, error), status,
      actions(extra, spacer(), submit)) };
  };

  const renderDecoyCard = (s) => {
    if (!s.decoyEnabled) {
      const { form: f } = decoyPinForm(['enable-decoy-pin', 'enable-decoy-confirm', 'enable-decoy-err'],
        ['Decoy PIN (4–16 digits)', 'Decoy PIN (4–16 digits)', 'Enable Decoy Vault'], 'settings_enable_decoy', 'decoyPin',
        (state) => keepAndRender(state));
      return card('Decoy Vault', el('p', { class: 'dialog-subtitle',
        text: 'Optional local-only vault opened by a separate PIN. Never synced or connected to cloud relays.\n'
          + 'Choose an easy-to-remember PIN (for example, your date of birth).' }), f);
    }
    const { form: f } = decoyPinForm(['change-decoy-pin', 'change-decoy-confirm', 'change-decoy-err'],
      ['New Decoy PIN (4–16 digits)', 'New decoy PIN (4–16 digits)', 'Change Decoy PIN'], 'settings_change_decoy_pin',
      'newDecoyPin', (state, status) => { keep(state); setStatus(status, 'Decoy PIN updated.', 'success'); },
      (status) => button('Delete Decoy Vault…', () => showDestructiveConfirm('Delete decoy vault?',
        'Permanently delete the decoy vault file and any notes stored inside it? This cannot be undone.', 'Delete Decoy Vault',
        async () => {
          try {
            keepAndRender(await call('settings_delete_decoy'));
          } catch (e) {
            setStatus(status, message(e), 'error');
          }
        }), 'btn-danger'));
    return card('Decoy Vault', el('p', { class: 'dialog-subtitle',
      text: 'Decoy vault is enabled (local-only, never synced). You can update its PIN or delete it from here.' }), f);
  };

  const renderBiometricCard = (s) => {
    const heading = s.isMacos ? 'Touch ID / Biometric Unlock' : 'Biometric Unlock';
    if (!s.biometricAvailable) {
      return card(heading, el('p', { class: 'dialog-subtitle', text: 'Biometric unlock is unavailable on this device.' }));
    }
    const options = [['none', 'Off'], ['main', 'Main Vault'], ...(s.decoyEnabled ? [['decoy', 'Decoy Vault']] : [])];
    const radios = options.map(([value, label]) => {
      const radio = el('input', { type: 'radio', name: 'settings-bio-target', id: `settings-bio-${value}`, value,
        checked: s.biometricTarget === value });
      return { radio, row: el('div', { class: 'radio-option' }, radio, el('label', { for: radio.id, text: label })) };
    });
    const fallback = s.isMacos ? el('input', { type: 'checkbox', id: 'settings-mac-fallback', checked: s.macAllowPasswordFallback }) : null;
    const selected = () => radios.find((x) => x.radio.checked)?.radio.value ?? 'none';
    const sync = () => { if (fallback) fallback.disabled = selected() === 'none'; };
    radios.forEach((x) => x.radio.addEventListener('change', sync));
    sync();
    const status = statusLine();
    const save = button('Save Biometric Setting', null, 'btn-primary', true);
    const onSubmit = async () => {
      const target = selected();
      save.disabled = true;
      setStatus(status, 'Saving…', null);
      try {
        keep(await call('settings_set_biometric', { target,
          allowPasswordFallback: target !== 'none' && Boolean(s.isMacos) && Boolean(fallback?.checked) }));
        setStatus(status, 'Biometric unlock setting updated.', 'success');
      } catch (e) {
        setStatus(status, message(e), 'error');
      }
      save.disabled = false;
    };
    return card(heading, el('p', { class: 'dialog-subtitle', text: 'On Linux, Biometric Unlock guards against a person at an unlocked keyboard, not against other programs running as you: they can read the login keyring.' }), form(onSubmit,
      el('fieldset', { class: 'form-fieldset' }, el('legend', { text: 'Vault opened by biometrics (at most one)' }), ...radios.map((x) => x.row)),
      fallback ? el('div', { class: 'checkbox-row' }, fallback,
        el('label', { for: fallback.id, text: 'Allow Mac login password fallback when Touch ID is unavailable' })) : null,
      status, actions(spacer(), save)));
  };

  const renderRecoveryCard = (s) => {
    const status = statusLine();
    const row = actions(
      s.hasSealedRecovery ? button('Reveal Recovery Key…', async () => {
        try { await call('settings_reveal_recovery'); } catch (e) { setStatus(status, message(e), 'error'); }
      }, 'btn-primary') : null,
      button('Verify Saved Key…', async () => {
        try { keepAndRender(await call('settings_verify_recovery')); } catch (e) { setStatus(status, message(e), 'error'); }
      }));
    return card('Recovery Key',
      el('p', { class: 'dialog-meta', text: `Vault ID: ${s.vaultIdShort ?? ''} · Key fingerprint (compare across devices)` }),
      el('p', { class: 'dialog-fingerprint-value', text: s.fingerprint ?? '' }),
      el('p', { class: 'dialog-subtitle', text: s.hasSealedRecovery
        ? 'Recovery phrase saved and available to view after authenticating.'
        : 'Legacy vault — verify your saved key to enable viewing.' }),
      status, row);
  };

  const renderEvernoteImportCard = () => {
    const status = statusLine();
    const start = button('Import Evernote Export…', async () => {
      start.disabled = true;
      setStatus(status, 'Selecting .enex export…', null);
      try {
        const n = await call('settings_import_evernote');
        if (typeof n === 'number') setStatus(status, `Imported ${n} ${n === 1 ? 'note' : 'notes'}.`, 'success');
        else setStatus(status, '', null);
      } catch (e) {
        setStatus(status, message(e), 'error');
      }
      start.disabled = false;
    });
    return card('Import Notes', el('p', { class: 'dialog-subtitle',
      text: 'Import notes and attachments from an Evernote .enex file into this vault.' }), status, actions(start));
  };

  const renderSyncTab = (s) => {
    const status = statusLine();
    status.textContent = s.syncStatusMessage ?? '';
    const run = (name, renderAfter = true, before) => async () => {
      if (before) setStatus(status, before, null);
      try {
        const state = await call(name);
        if (renderAfter) keepAndRender(state);
      } catch (e) {
        setStatus(status, message(e), 'error');
      }
    };
    const meta = el('p', { class: 'dialog-meta' });
    if (s.isS3) {
      meta.append(`Bucket: ${s.bucket ?? ''}${s.prefix ? ` (prefix: ${s.prefix})` : ''}`, el('br'), `Endpoint: ${s.endpoint ?? ''}`);
    } else {
      meta.textContent = 'Offline (local-only until connected to an S3 / Cloudflare R2 bucket or paired via QR).';
    }
    const configure = button(s.isS3 ? 'Configure S3 / R2…' : 'Connect S3 / Cloudflare R2…', run('settings_configure_s3'),
      s.isS3 ? undefined : 'btn-primary');
    configure.dataset.focusTarget = 'true';
    const cards = [card(s.isS3 ? 'S3 / Cloudflare R2 Sync' : 'Encrypted Vault Sync', meta, status, actions(
      s.isS3 ? button('Sync Now', run('settings_sync_now', true, 'Syncing…'), 'btn-primary') : null,
      configure,
      s.isS3 ? button('Pair Device QR…', run('settings_pair_qr', false)) : null,
      button('Import Pairing QR…', run('settings_import_qr')),
      s.isS3 ? button('Disconnect…', run('settings_disconnect_sync'), 'btn-danger') : null))];
    if (s.isS3) {
      const u = s.usage;
      const fill = el('div', { class: `usage-bar-fill${u?.severity && u.severity !== 'none' ? ` is-${u.severity}` : ''}` });
      const bar = el('div', { class: 'usage-bar', hidden: typeof u?.fraction !== 'number' }, fill);
      if (typeof u?.fraction === 'number') fill.style.width = `${Math.round(u.fraction * 100)}%`;
      const refresh = button('Refresh Usage', async () => {
        refresh.disabled = true;
        try {
          keepAndRender(await call('settings_refresh_usage'));
        } catch (e) {
          setStatus(status, message(e), 'error');
          refresh.disabled = false;
        }
      });
      cards.push(card('Bucket Storage Usage', el('p', { class: 'dialog-subtitle', text: u?.title ?? '' }),
        el('p', { class: 'dialog-meta', text: u?.breakdown ?? '' }), bar,
        el('p', { class: `dialog-status${u?.severity === 'error' ? ' is-error' : ''}`, text: u?.warning ?? '', hidden: !u?.warning }),
        actions(refresh)));
      const view = s.instantSync ?? {};
      const enabled = el('input', { type: 'checkbox', id: 'settings-instant-enabled', checked: view.enabled === true });
      const url = el('input', { type: 'url', id: 'settings-instant-url', value: view.customUrl ?? '', placeholder: view.defaultUrl ?? '' });
      const instantStatus = statusLine(false);
      instantStatus.textContent = view.statusText ?? '';
      const save = button('Save Instant Sync', null, 'btn-primary', true);
      cards.push(card('Instant Sync', form(async () => {
        save.disabled = true;
        try {
          const state = await call('settings_save_instant_sync', { enabled: enabled.checked, customUrl: url.value.trim() });
          keep(state);
          setStatus(instantStatus, state?.instantSync?.statusText || 'Saved.', 'success');
        } catch (e) {
          setStatus(instantStatus, message(e), 'error');
        }
        save.disabled = false;
      }, el('div', { class: 'checkbox-row' }, enabled, el('label', { for: enabled.id, text: 'Enable Instant Sync (Notify Relay)' })),
      group('Custom relay URL (optional)', url), instantStatus, actions(spacer(), save))));
    }
    return cards;
  };

  // ---- layouts ----
  const header = (withTabs) => {
    const parts = [el('h1', { text: 'Settings' })];
    if (withTabs) {
      const sync = activeTab === 'sync';
      const tabs = el('div', { class: 'settings-tabs', role: 'tablist' },
        el('button', { type: 'button', role: 'tab', 'aria-selected': String(!sync), 'data-tab': 'security', text: 'Security & PINs' }),
        el('button', { type: 'button', role: 'tab', 'aria-selected': String(sync), 'data-tab': 'sync', text: 'Sync' }));
      tabs.addEventListener('click', (event) => {
        const tab = event.target.closest('[data-tab]');
        if (!tab) return;
        activeTab = tab.dataset.tab;
        render(true);
      });
      tabs.addEventListener('keydown', (event) => {
        if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
        event.preventDefault();
        activeTab = activeTab === 'sync' ? 'security' : 'sync';
        render(true);
      });
      parts.push(tabs);
    }
    parts.push(button('Close · Esc', closeWindow));
    return el('header', { class: 'settings-header' }, ...parts);
  };

  const render = (focusTab = false) => {
    const s = currentState;
    if (!s) return;
    edited.clear();
    if (s.mode === 'decoy') {
      root.replaceChildren(header(false), renderChangePinCard('Change PIN', `Save PIN · ${ret()}`), renderEvernoteImportCard());
      document.getElementById('change-pin-current')?.focus();
      return;
    }
    const sync = activeTab === 'sync';
    const content = sync ? renderSyncTab(s)
      : [renderChangePinCard('Main Vault PIN', `Change Main PIN · ${ret()}`), renderDecoyCard(s), renderBiometricCard(s),
        renderRecoveryCard(s), renderEvernoteImportCard()];
    root.replaceChildren(header(true), ...content);
    if (focusTab) root.querySelector(`[data-tab="${sync ? 'sync' : 'security'}"]`)?.focus();
    else if (sync) root.querySelector('[data-focus-target]')?.focus();
    else document.getElementById('change-pin-current')?.focus();
  };

  // What a refresh keeps of the page: the fields the person changed since the
  // last render, the focused control with its caret, and the scroll position.
  const focusKey = (node) => node.id ? `#${node.id}` : node.dataset.tab ? `tab:${node.dataset.tab}`
    : `${node.tagName}:${node.textContent}`;
  const takeSnapshot = () => {
    const fields = [...edited].map((id) => document.getElementById(id)).filter((n) => n && root.contains(n))
      .map((n) => ({ id: n.id, value: n.value, checked: n.checked }));
    const focused = root.contains(document.activeElement) ? document.activeElement : null;
    let caret = null;
    try {
      if (focused && typeof focused.selectionStart === 'number') caret = [focused.selectionStart, focused.selectionEnd, focused.selectionDirection];
    } catch { caret = null; }
    return { tab: activeTab, fields, focus: focused ? focusKey(focused) : null, caret, scroll: [scrollX, scrollY] };
  };
  const restoreSnapshot = (snap) => {
    for (const field of snap.fields) {
      const node = document.getElementById(field.id);
      if (!node || !root.contains(node)) continue;
      if (node.type === 'checkbox' || node.type === 'radio') node.checked = field.checked;
      else node.value = field.value;
      edited.add(field.id);
    }
    if (snap.tab !== activeTab) return;
    const target = snap.focus && [...root.querySelectorAll('button, input, select, textarea, a[href]')]
      .find((node) => focusKey(node) === snap.focus);
    if (target && !target.disabled) {
      target.focus({ preventScroll: true });
      if (snap.caret) try { target.setSelectionRange(...snap.caret); } catch { /* not a text field */ }
    }
    window.scrollTo(...snap.scroll);
  };

  // applySection: show the section the menu last requested (at start, and when
  // the menu asks again while the window is open). Any other refresh brings the
  // new state into the section the person is on, keeping what they typed.
  const loadState = async (applySection, refresh = false) => {
    try {
      const previous = currentState;
      const state = await call('settings_get_state');
      const tab = applySection && state?.mode === 'main' && state.initialTab ? state.initialTab : activeTab;
      if (refresh && previous && tab === activeTab && JSON.stringify(state) === JSON.stringify(previous)) return;
      const snap = refresh && previous ? takeSnapshot() : null;
      currentState = state;
      activeTab = tab;
      render(false);
      if (snap) restoreSnapshot(snap);
    } catch (e) {
      currentState = null;  // the next state is drawn whatever it holds
      root.replaceChildren(el('section', { class: 'settings-card' }, el('h1', { text: 'Settings unavailable' }),
        el('p', { class: 'dialog-status is-error', text: message(e) }), button('Close · Esc', closeWindow)));
    }
  };

  const noteEdit = (event) => { if (event.target.id) edited.add(event.target.id); };
  root.addEventListener('input', noteEdit);
  root.addEventListener('change', noteEdit);
  window.addEventListener('blur', scrub);
  window.addEventListener('pagehide', scrub);
  window.addEventListener('beforeunload', scrub);
  document.addEventListener('visibilitychange', () => { if (document.hidden) scrub(); });
  host.listen('tarnix://settings-refresh', (event) => loadState(event?.payload?.sectionRequested === true, true));
  loadState(true);
})();
