// The dialog layer of the notebook window: shows the native side's questions
// one at a time in the window's dialog element and answers each exactly once
// through `dialog_reply`.
'use strict';
(() => {
  const host = window.__TARNIX__;
  if (!host || typeof host.invoke !== 'function' || typeof host.listen !== 'function') return;
  const dialog = document.querySelector('dialog[data-app-dialog]');
  if (!dialog) return;

  const platformName = () => (typeof window.notebookPlatform === 'string' && window.notebookPlatform !== ''
    ? window.notebookPlatform : (host.platform ?? ''));
  const isMac = window.notebookPlatform === 'macos'
    || (!window.notebookPlatform && /mac/i.test(navigator.platform || ''));
  const RET = isMac ? '↩' : 'Enter';
  const MOD = isMac ? '⌘' : 'Ctrl';
  const fill = (text) => text.replaceAll('{ret}', RET).replaceAll('{mod}', MOD);
  const computerName = () => (platformName() === 'windows' ? 'PC' : 'device');

  let activeId = null;
  let resolved = false;
  let activeCleanup = null;
  let previousFocus = null;
  let announceTimer = null;
  let selfCloses = 0;  // close reports still to come from closes made here

  // ---- building blocks ----
  const BOOLEAN_PROPS = ['hidden', 'disabled', 'checked', 'required', 'noValidate', 'autofocus'];
  const el = (tag, props = {}, ...children) => {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null) continue;
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (BOOLEAN_PROPS.includes(key)) node[key] = Boolean(value);
      else if (key === 'value') node.value = value;
      else node.setAttribute(key, String(value));
    }
    for (const child of children) if (child) node.append(child);
    return node;
  };
  const makeButton = (label, onClick, opts = {}) => {
    const button = el('button', { type: opts.submit ? 'submit' : 'button', class: opts.class, autofocus: opts.autofocus,
      'aria-label': opts.ariaLabel, text: label });
    if (onClick) button.addEventListener('click', onClick);
    return button;
  };
  const makeHeading = (text) => el('h1', { id: 'app-dialog-title', text });
  const subtitle = (text, extraClass) => el('p', { class: extraClass ? `dialog-subtitle ${extraClass}` : 'dialog-subtitle', text });
  const spacer = () => el('span', { class: 'spacer', 'aria-hidden': 'true' });
  const actions = (...buttons) => el('div', { class: 'dialog-actions' }, ...buttons);

  const setFieldError = (input, error, message) => {
    if (message) {
      error.textContent = message;
      error.hidden = false;
      input.setAttribute('aria-invalid', 'true');
      input.setAttribute('aria-describedby', error.id);
    } else {
      error.textContent = '';
      error.hidden = true;
      input.setAttribute('aria-invalid', 'false');
      input.removeAttribute('aria-describedby');
    }
  };
  const errorElement = (id) => el('p', { id, class: 'field-error', hidden: true, role: 'alert' });
  const field = (label, input, error) => {
    input.addEventListener('input', () => { if (error) setFieldError(input, error, ''); });
    return el('div', { class: 'form-group' }, el('label', { for: input.id, text: label }), input, error);
  };
  const pinInput = (id, autocomplete, placeholder, autofocus) => el('input', {
    id, type: 'password', inputmode: 'numeric', maxlength: 16, autocorrect: 'off', autocapitalize: 'none',
    spellcheck: 'false', required: true, 'aria-invalid': 'false', 'data-sensitive-input': '', autocomplete,
    placeholder, autofocus,
  });
  const validPin = (pin) => /^[0-9]{4,16}$/.test(pin);

  const announce = (text) => {
    const region = document.getElementById('app-dialog-announcer');
    if (!region) return;
    region.textContent = '';
    clearTimeout(announceTimer);
    announceTimer = setTimeout(() => { region.textContent = text; }, 500);
  };

  const scrubSensitiveInputs = () => {
    for (const input of dialog.querySelectorAll('input[type="password"], [data-sensitive-input]')) input.value = '';
  };

  const restoreFocus = () => {
    const target = previousFocus;
    previousFocus = null;
    if (dialog.open) return;
    if (target && target !== document.body && target.isConnected && typeof target.focus === 'function') {
      target.focus();
      return;
    }
    document.querySelector('#editor, .note-editor, [contenteditable="true"], button, input')?.focus();
  };

  const closeElement = () => {
    if (dialog.open) {
      selfCloses++;
      dialog.close();
    }
    dialog.returnValue = '';
    dialog.replaceChildren();
  };

  // The one path by which every request is answered.
  const replyAndClose = (forId, response) => {
    if (forId !== activeId || resolved) return;
    resolved = true;
    const id = activeId;
    scrubSensitiveInputs();
    const cleanup = activeCleanup;
    activeCleanup = null;
    if (cleanup) { try { cleanup(); } catch { /* a failing clean-up does not stop the answer */ } }
    closeElement();
    activeId = null;
    restoreFocus();
    host.invoke('dialog_reply', { id, response }).catch(() => undefined);
  };

  dialog.addEventListener('close', () => {
    dialog.returnValue = '';
    if (selfCloses > 0) {
      selfCloses--;
      return;
    }
    if (!dialog.open && activeId !== null && !resolved) replyAndClose(activeId, { kind: 'cancelled' });
  });

  dialog.addEventListener('keydown', (event) => {
    if (!['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(event.key) || event.isComposing) return;
    const current = document.activeElement;
    if (!(current instanceof HTMLButtonElement)) return;
    const buttons = [...dialog.querySelectorAll('button')]
      .filter((b) => !b.disabled && b.getClientRects().length > 0);
    const index = buttons.indexOf(current);
    if (buttons.length < 2 || index < 0) return;
    const step = event.key === 'ArrowRight' || event.key === 'ArrowDown' ? 1 : -1;
    buttons[(index + step + buttons.length) % buttons.length].focus();
    event.preventDefault();
  });

  const focusNamed = () => {
    const target = dialog.querySelector('[autofocus]');
    if (target) target.focus();
  };

  const makeForm = (onSubmit, ...children) => {
    const form = el('form', { class: 'app-dialog-form', noValidate: true }, ...children);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      onSubmit();
    });
    return form;
  };

  const renderChoiceButtons = (id, title, sub, buttons, focusIndex = 0) => {
    const stack = el('div', { class: 'dialog-stack-actions' });
    buttons.forEach((b, i) => stack.append(makeButton(b.label, () => replyAndClose(id, { kind: 'choice', action: b.action }),
      { class: b.primary ? 'btn-primary' : undefined, autofocus: i === focusIndex })));
    dialog.replaceChildren(makeHeading(title), sub ? subtitle(sub) : null, stack);
    stack.children[focusIndex]?.focus();
  };

  const renderConfirmation = (id, title, body, confirmLabel, cancelLabel = 'Cancel · Esc', danger = true) => {
    const cancel = makeButton(cancelLabel, () => replyAndClose(id, { kind: 'confirmed', confirmed: false }), { autofocus: true });
    const confirm = makeButton(confirmLabel, () => replyAndClose(id, { kind: 'confirmed', confirmed: true }),
      { class: danger ? 'btn-danger' : 'btn-primary' });
    dialog.replaceChildren(makeHeading(title), subtitle(body), actions(spacer(), cancel, confirm));
    cancel.focus();
  };

  // A command on behalf of one request; its result is dropped once that
  // request was answered or replaced.
  const callFor = (id, name, args) => host.invoke(name, args).then(
    (value) => ({ ok: true, value, current: id === activeId && !resolved }),
    (error) => ({ ok: false, message: String(error?.message ?? error), current: id === activeId && !resolved }));

  // ---- kinds ----
  const kinds = {
    notice(id, r) {
      const ok = makeButton('OK', () => replyAndClose(id, { kind: 'confirmed', confirmed: true }), { class: 'btn-primary', autofocus: true });
      dialog.replaceChildren(makeHeading(r.title ?? ''), subtitle(r.message ?? '', r.isError ? 'field-error' : undefined),
        actions(spacer(), ok));
      ok.focus();
    },

    setupVault(id, r) {
      const title = 'Set up the encrypted Notebook vault';
      if (r.hasLegacyNotes) {
        renderChoiceButtons(id, title, 'Existing plaintext notes will be backed up and encrypted.', [
          { label: 'Encrypt Existing Notes', action: 'create', primary: true },
          { label: 'Cancel · Esc', action: 'cancel' },
        ], 1);
      } else {
        renderChoiceButtons(id, title, 'Choose how to initialize your encrypted vault on this device.', [
          { label: 'Create Vault', action: 'create', primary: true },
          { label: 'Import Vault from File…', action: 'import_vault' },
          { label: 'Join Sync…', action: 'join_sync' },
          { label: 'Cancel · Esc', action: 'cancel' },
        ]);
      }
    },

    login(id, r) {
      const input = pinInput('login-pin-input', 'current-password', '4–16 digit PIN', true);
      const error = errorElement('login-pin-error');
      const unlock = makeButton(fill('Unlock · {ret}'), null, { submit: true, class: 'btn-primary' });
      const row = actions(
        r.biometricAvailable ? makeButton(r.isMacos ? 'Touch ID / Biometrics' : 'Biometric Unlock',
          () => replyAndClose(id, { kind: 'choice', action: 'biometric' })) : null,
        makeButton('Recovery Code…', () => replyAndClose(id, { kind: 'choice', action: 'recovery' })),
        spacer(),
        makeButton('Cancel · Esc', () => replyAndClose(id, { kind: 'cancelled' })),
        unlock);
      const submit = async () => {
        const pin = input.value.trim();
        if (!validPin(pin)) {
          setFieldError(input, error, 'PIN must be 4 to 16 digits (0–9).');
          input.focus();
          announce('PIN must be 4 to 16 digits.');
          return;
        }
        unlock.disabled = true;
        const result = await callFor(id, 'dialog_login_pin', { pin });
        if (!result.current) return;
        if (result.ok) {
          input.value = '';
          replyAndClose(id, { kind: 'choice', action: 'pin_verified' });
          return;
        }
        unlock.disabled = false;
        input.value = '';
        setFieldError(input, error, result.message);
        input.focus();
        announce(result.message);
      };
      dialog.replaceChildren(makeHeading('Unlock Tarnixleaf'), subtitle('Enter your PIN to unlock your encrypted vault.'),
        makeForm(submit, field('PIN', input, error), row));
      input.focus();
    },

    setupMainPin(id, r) {
      const first = pinInput('setup-main-pin', 'new-password', '4–16 digits (0–9)', true);
      const second = pinInput('setup-main-pin-confirm', 'new-password', 'Re-enter PIN');
      const error = errorElement('setup-main-pin-error');
      const submit = () => {
        setFieldError(first, error, '');
        setFieldError(second, error, '');
        const a = first.value.trim();
        const b = second.value.trim();
        if (!validPin(a)) {
          setFieldError(first, error, 'PIN must be 4 to 16 digits (0–9).');
          first.focus();
          announce('PIN must be 4 to 16 digits.');
          return;
        }
        if (a !== b) {
          setFieldError(second, error, 'PINs do not match.');
          second.value = '';
          second.focus();
          announce('PINs do not match.');
          return;
        }
        first.value = '';
        second.value = '';
        replyAndClose(id, { kind: 'text', value: a });
      };
      first.addEventListener('input', () => setFieldError(first, error, ''));
      dialog.replaceChildren(
        makeHeading(r.isLegacyUpgrade ? 'Set a Vault PIN' : 'Protect Your Vault with a PIN'),
        subtitle(r.isLegacyUpgrade ? 'Tarnixleaf now requires a 4–16 digit PIN to unlock your vault on this device.'
          : 'Choose a 4–16 digit PIN (0–9) to protect access to your vault on this device.'),
        makeForm(submit,
          el('div', { class: 'form-group' }, el('label', { for: first.id, text: 'New PIN (4–16 digits)' }), first),
          field('Confirm PIN', second, error),
          actions(spacer(), makeButton('Cancel · Esc', () => replyAndClose(id, { kind: 'cancelled' })),
            makeButton(fill('Save PIN · {ret}'), null, { submit: true, class: 'btn-primary' }))));
      first.focus();
    },

    setupDecoyVault(id) {
      const first = pinInput('setup-decoy-pin', 'new-password', 'e.g. your date of birth (DDMMYYYY)', true);
      const second = pinInput('setup-decoy-pin-confirm', 'new-password', 'Re-enter decoy PIN');
      const error = errorElement('setup-decoy-pin-error');
      const enable = makeButton(fill('Enable Decoy Vault · {ret}'), null, { submit: true, class: 'btn-primary' });
      const submit = async () => {
        setFieldError(first, error, '');
        setFieldError(second, error, '');
        const a = first.value.trim();
        const b = second.value.trim();
        if (!validPin(a)) {
          setFieldError(first, error, 'PIN must be 4 to 16 digits (0–9).');
          first.focus();
          return;
        }
        if (a !== b) {
          setFieldError(second, error, 'PINs do not match.');
          second.value = '';
          second.focus();
          return;
        }
        enable.disabled = true;
        const result = await callFor(id, 'dialog_validate_pin_setup', { pin: a });
        if (!result.current) return;
        if (result.ok) {
          first.value = '';
          second.value = '';
          replyAndClose(id, { kind: 'text', value: a });
          return;
        }
        enable.disabled = false;
        setFieldError(first, error, result.message);
        first.focus();
        announce(result.message);
      };
      first.addEventListener('input', () => setFieldError(first, error, ''));
      dialog.replaceChildren(makeHeading('Optional: Add a Decoy Vault'),
        subtitle('A decoy vault opens with a separate PIN and looks like a normal Tarnixleaf workspace.\n\n'
          + 'Use an easy-to-remember PIN (for example, your date of birth such as DDMMYYYY or MMDDYYYY).'),
        makeForm(submit,
          el('div', { class: 'form-group' }, el('label', { for: first.id, text: 'Decoy PIN (4–16 digits)' }), first),
          field('Confirm Decoy PIN', second, error),
          actions(makeButton('Skip for Now · Esc', () => replyAndClose(id, { kind: 'choice', action: 'skip' })),
            spacer(), enable)));
      first.focus();
    },

    setupBiometricTarget(id, r) {
      const options = [['main', 'Main Vault'], ...(r.hasDecoy ? [['decoy', 'Decoy Vault']] : []), ['none', 'Off / Not Now']];
      const radios = options.map(([value, label], i) => {
        const radio = el('input', { type: 'radio', name: 'biometric-target', id: `bio-target-${value}`, value,
          checked: i === 0, autofocus: i === 0 });
        return { radio, row: el('div', { class: 'radio-option' }, radio, el('label', { for: radio.id, text: label })) };
      });
      const fallback = r.isMacos ? el('input', { type: 'checkbox', id: 'bio-mac-password-fallback' }) : null;
      const selected = () => radios.find((x) => x.radio.checked)?.radio.value ?? 'none';
      const sync = () => { if (fallback) fallback.disabled = selected() === 'none'; };
      radios.forEach((x) => x.radio.addEventListener('change', sync));
      sync();
      const submit = () => {
        const target = selected();
        replyAndClose(id, { kind: 'biometricConfig', target,
          allowPasswordFallback: target !== 'none' && Boolean(r.isMacos) && Boolean(fallback?.checked) });
      };
      dialog.replaceChildren(makeHeading(r.isMacos ? 'Touch ID / Biometric Unlock' : 'Biometric Unlock'),
        subtitle('At most one vault can be unlocked with biometrics on this device.'),
        subtitle('On Linux, Biometric Unlock guards against a person at an unlocked keyboard, not against other programs running as you: they can read the login keyring.'),
        makeForm(submit,
          el('fieldset', { class: 'form-fieldset' }, el('legend', { text: 'Which vault should biometrics open?' }),
            ...radios.map((x) => x.row)),
          fallback ? el('div', { class: 'checkbox-row' }, fallback,
            el('label', { for: fallback.id, text: 'Allow Mac login password fallback when Touch ID is unavailable' })) : null,
          actions(makeButton('Not Now · Esc', () => replyAndClose(id, { kind: 'biometricConfig', target: 'none', allowPasswordFallback: false })),
            spacer(), makeButton(fill('Continue · {ret}'), null, { submit: true, class: 'btn-primary' }))));
      radios[0].radio.focus();
    },

    recoveryEntry(id, r) {
      const area = el('textarea', { id: 'recovery-phrase-input',
        placeholder: 'Enter 12 recovery words separated by spaces (or a legacy 64-char code)', autocomplete: 'off',
        autocorrect: 'off', autocapitalize: 'none', spellcheck: 'false', required: true, 'aria-invalid': 'false',
        'data-sensitive-input': '', autofocus: true });
      const error = errorElement('recovery-phrase-error');
      const go = makeButton(`${r.actionTitle ?? ''} · ${RET}`, null, { submit: true, class: 'btn-primary' });
      let form;
      const submit = async () => {
        const input = area.value;
        go.disabled = true;
        const result = await callFor(id, 'dialog_validate_recovery', { input });
        if (!result.current) return;
        if (result.ok) {
          replyAndClose(id, { kind: 'text', value: input });
          return;
        }
        go.disabled = false;
        setFieldError(area, error, result.message);
        area.focus();
        announce(result.message);
      };
      area.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
          event.preventDefault();
          form.requestSubmit();
        }
      });
      form = makeForm(submit, field('Recovery phrase or code', area, error),
        actions(spacer(), makeButton('Cancel · Esc', () => replyAndClose(id, { kind: 'cancelled' })), go));
      dialog.replaceChildren(makeHeading(r.title ?? ''), subtitle(r.subtitle ?? ''), form);
      area.focus();
    },

    confirmReplaceVault(id, r) {
      const restoring = Boolean(r.restoringPrevious);
      const lines = [
        `Open vault fingerprint: ${r.openFingerprint ?? ''}`,
        `${restoring ? 'Previous' : 'Imported'} vault fingerprint: ${r.incomingFingerprint ?? ''}`,
        '',
        'The open vault is kept on this device as the previous vault. Use File → Restore Previous Vault… to switch back.'
          + (!restoring && r.hasPreviousVault ? ' This replaces the previous vault kept from an earlier import.' : ''),
      ];
      if (r.keepsSync) {
        lines.push('', 'S3 / R2 sync stays connected and merges this vault’s notes with the synced history.');
      } else if (r.hadSync) {
        lines.push('', 'This vault is not linked to the current S3 / R2 connection. Sync turns off until you set it up '
          + 'for this vault; restoring the other vault reconnects it.');
      }
      renderConfirmation(id, restoring ? 'Restore the previous vault?' : 'Replace the open vault?', lines.join('\n'),
        restoring ? 'Restore Vault' : 'Replace Vault');
    },
  };

  // Hooks for the kinds that other page scripts add (sync and pairing).
  window.notebookDialogs = Object.freeze({
    register: (kind, render) => { if (!(kind in kinds)) kinds[kind] = render; },
    helpers: Object.freeze({ el, makeButton, makeHeading, subtitle, spacer, actions, setFieldError, errorElement, field,
      pinInput, validPin, announce, replyAndClose, renderChoiceButtons, renderConfirmation, callFor, makeForm, fill,
      computerName, setCleanup: (id, hook) => { if (id === activeId && !resolved) activeCleanup = hook; } }),
  });

  const renderDialog = (id, request) => {
    dialog.replaceChildren();
    const render = request && typeof request === 'object' ? kinds[request.kind] : undefined;
    if (typeof render === 'function' && Object.hasOwn(kinds, request.kind)) render(id, request);
  };

  const arrive = (payload) => {
    if (!payload || typeof payload !== 'object' || typeof payload.id !== 'number' || !('request' in payload)) return;
    if (activeId !== null && !resolved) replyAndClose(activeId, { kind: 'cancelled' });
    activeId = payload.id;
    resolved = false;
    activeCleanup = null;
    dialog.returnValue = '';
    if (!dialog.open) {
      previousFocus = document.activeElement;
      dialog.showModal();
    }
    renderDialog(payload.id, payload.request);
  };

  host.listen('tarnix://dialog', (event) => arrive(event ? event.payload : undefined));
})();
