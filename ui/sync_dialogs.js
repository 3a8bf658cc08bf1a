// The sync and pairing questions of the notebook window: the sync overview,
// the bucket settings, the vault choice, the pairing import and its PIN, and
// the short choices around them. Built on the dialog layer's blocks.
'use strict';
(() => {
  const layer = window.notebookDialogs;
  const host = window.__TARNIX__;
  if (!layer || !host) return;
  const dialog = document.querySelector('dialog[data-app-dialog]');
  const {
    el, makeButton, makeHeading, subtitle, spacer, actions, setFieldError, errorElement, field, announce, replyAndClose,
    renderChoiceButtons, renderConfirmation, callFor, makeForm, fill, computerName, setCleanup,
  } = layer.helpers;

  // Host suffix of Cloudflare R2 endpoints; the S3 client uses the same one.
  const R2_STORAGE_DOMAIN = 'r2.cloudflarestorage.com';
  const R2_ENDPOINT_TEMPLATE = `https://<account-id>.${R2_STORAGE_DOMAIN}`;
  const PAIRING_PREFIX = 'tarnixleaf-sync:v2:';

  const isMac = fill('{mod}') === '⌘';
  // The primary modifier with one letter: Meta on macOS, Ctrl elsewhere; never
  // with Alt or Shift, never while text is being composed. A layout whose key
  // gives another character still counts by its physical key.
  const isShortcut = (event, letter) => {
    if (event.isComposing || event.altKey || event.shiftKey) return false;
    const modifier = isMac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
    if (!modifier) return false;
    const key = String(event.key ?? '');
    if (/^[a-z]$/i.test(key)) return key.toLowerCase() === letter;
    return event.code === `Key${letter.toUpperCase()}`;
  };

  const textInput = (id, props = {}) => el('input', {
    id, type: 'text', autocomplete: 'off', autocorrect: 'off', autocapitalize: 'none', spellcheck: 'false',
    'aria-invalid': 'false', ...props,
  });
  const statusLine = () => el('p', { class: 'dialog-status', role: 'status', 'aria-live': 'polite' });
  const setStatus = (line, text, look) => {
    line.textContent = text;
    line.classList.toggle('is-success', look === 'success');
    line.classList.toggle('is-error', look === 'error');
  };
  // The relay status and the usage warning switch between the meta and error looks.
  const setLook = (node, text, isError) => {
    node.textContent = text;
    node.className = isError ? 'field-error' : 'dialog-meta';
  };

  // ---- overview ----
  const usageCard = (id, usage) => {
    const title = el('strong', { text: usage.title ?? '' });
    const bar = el('progress', { max: 1, 'aria-label': 'Bucket storage used' });
    const showFraction = (fraction) => {
      const known = typeof fraction === 'number' && Number.isFinite(fraction);
      bar.value = known ? fraction : 0;
      bar.hidden = !known;
    };
    showFraction(usage.fraction);
    const breakdown = subtitle(usage.breakdown ?? '');
    const warning = el('p');
    setLook(warning, usage.warning ?? '', usage.severity === 'error');
    const refresh = makeButton('Refresh Usage', async () => {
      refresh.disabled = true;
      refresh.textContent = 'Refreshing…';
      const result = await callFor(id, 'sync_refresh_usage', {});
      if (!result.current) return;
      if (result.ok && result.value && typeof result.value === 'object') {
        const next = result.value;
        title.textContent = next.title ?? '';
        breakdown.textContent = next.breakdown ?? '';
        setLook(warning, next.warning ?? '', next.severity === 'error');
        showFraction(next.fraction);
      } else {
        title.textContent = 'Bucket storage usage unavailable';
        breakdown.textContent = result.ok ? '' : result.message;
        bar.hidden = true;
      }
      refresh.disabled = false;
      refresh.textContent = 'Refresh Usage';
    });
    return el('div', { class: 'dialog-card' }, el('div', { class: 'dialog-card-row' }, title, refresh), bar, breakdown,
      warning);
  };

  const instantSyncCard = (id, view, cleanups) => {
    const toggle = el('input', { type: 'checkbox', id: 'instant-sync-toggle', checked: view.enabled === true });
    const url = textInput('instant-sync-url', { placeholder: `${view.defaultUrl ?? ''} (default)`,
      value: view.invalidUrl ?? view.customUrl ?? '' });
    const status = el('p', { id: 'instant-sync-status', role: 'status', 'aria-live': 'polite' });
    setLook(status, view.statusText ?? '', false);
    let relayError = false;
    // One save at a time; a change made meanwhile is saved right after, so
    // the stored setting ends as the form shows it.
    let applying = false;
    let again = false;
    const apply = async () => {
      if (applying) {
        again = true;
        return;
      }
      applying = true;
      applyButton.disabled = true;
      const result = await callFor(id, 'sync_save_instant_sync', { enabled: toggle.checked, customUrl: url.value });
      applying = false;
      if (!result.current) return;
      applyButton.disabled = false;
      if (again) {
        again = false;
        apply();
        return;
      }
      if (result.ok) {
        relayError = false;
        url.value = result.value?.customUrl ?? '';
        url.setAttribute('aria-invalid', 'false');
        setLook(status, result.value?.statusText ?? '', false);
        return;
      }
      relayError = true;
      url.setAttribute('aria-invalid', 'true');
      setLook(status, result.message, true);
      url.focus();
    };
    const applyButton = makeButton(fill('Apply · {mod} S'), () => apply());
    toggle.addEventListener('change', () => apply());
    url.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.isComposing) return;
      event.preventDefault();
      apply();
    });

    // The status line follows the relay while no error of an apply is shown.
    const timer = setInterval(async () => {
      if (relayError || !dialog.open) return;
      const result = await callFor(id, 'sync_instant_status', {});
      if (!result.current || !result.ok || relayError) return;
      setLook(status, typeof result.value === 'string' ? result.value : '', false);
    }, 500);
    const onKey = (event) => {
      if (isShortcut(event, 's')) {
        event.preventDefault();
        apply();
      } else if (isShortcut(event, 'r')) {
        event.preventDefault();
        replyAndClose(id, { kind: 'choice', action: 'sync_now' });
      }
    };
    dialog.addEventListener('keydown', onKey);
    cleanups.push(() => clearInterval(timer), () => dialog.removeEventListener('keydown', onKey));

    return el('div', { class: 'dialog-card' },
      el('div', { class: 'checkbox-row' }, toggle, el('label', { for: toggle.id, text: 'Instant sync' })),
      el('div', { class: 'form-group' }, el('label', { for: url.id, text: 'Relay URL' }),
        el('div', { class: 'input-with-action' }, url, applyButton)),
      status,
      subtitle('The relay sees IP addresses, an anonymous room ID and when edits happen, never keys or notes. '
        + 'Leave Relay URL blank to use the default relay.'));
  };

  const syncSettingsOverview = (id, r) => {
    const isS3 = r.isS3 === true;
    const lines = isS3
      ? ['Mode: Direct S3 / Cloudflare R2',
        `Bucket: ${r.bucket ?? ''}${r.prefix ? ` (prefix: ${r.prefix})` : ''}`,
        `Endpoint: ${r.endpoint ?? ''}`]
      : ['Mode: Local only (not synced)',
        'Notes remain encrypted on this device until you connect S3 / Cloudflare R2 or import a pairing QR.'];
    const cleanups = [];
    const choice = (action) => () => replyAndClose(id, { kind: 'choice', action });
    const row = actions(
      makeButton(isS3 ? 'Edit S3 / R2…' : 'Configure S3 / R2…', choice('configure_s3'), { class: 'btn-primary' }),
      isS3 ? makeButton(fill('Sync Now · {mod} R'), choice('sync_now')) : null,
      isS3 ? makeButton('Pair Device (QR)…', choice('pair_qr')) : null,
      makeButton('Import Pairing QR…', choice('import_qr')),
      isS3 ? makeButton('Disconnect Sync…', choice('disconnect'), { class: 'btn-danger' }) : null,
      spacer(),
      makeButton('Close · Esc', choice('close')));
    dialog.replaceChildren(
      makeHeading('Encrypted Vault Sync'),
      subtitle(lines.join('\n')),
      r.statusMessage ? el('p', { class: 'dialog-meta', text: `Status: ${r.statusMessage}` }) : null,
      isS3 && r.usage && typeof r.usage === 'object' ? usageCard(id, r.usage) : null,
      isS3 && r.instantSync && typeof r.instantSync === 'object' ? instantSyncCard(id, r.instantSync, cleanups) : null,
      row);
    setCleanup(id, () => cleanups.forEach((hook) => hook()));
    row.querySelector('button')?.focus();
  };

  // ---- bucket settings ----
  const FIELDS = [
    { id: 's3-endpoint', label: 'Endpoint URL', placeholder: R2_ENDPOINT_TEMPLATE, error: 'Enter your S3 or Cloudflare R2 endpoint URL.' },
    { id: 's3-bucket', label: 'Bucket Name', placeholder: 'tarnixleaf-vault', error: 'Enter the bucket name.' },
    { id: 's3-region', label: 'Region', placeholder: 'auto (R2) or us-east-1' },
    { id: 's3-access-key', label: 'Access Key ID', placeholder: 'Access Key ID', error: 'Enter the Access Key ID.' },
    { id: 's3-secret-key', label: 'Secret Access Key' },
    { id: 's3-prefix', label: 'Prefix (Optional)', placeholder: 'Optional folder prefix inside bucket' },
    { id: 's3-quota', label: 'Soft Limit (GB)', placeholder: '10 for R2 free tier (blank = none)' },
  ];
  const QUOTA_ERROR = 'Soft Limit (GB) must be a positive number or blank.';

  const initialValues = (config) => {
    if (!config || typeof config !== 'object') {
      return { 's3-region': 'auto', 's3-quota': '10', pathStyle: true };
    }
    const quota = typeof config.softQuotaBytes === 'number' && config.softQuotaBytes > 0
      ? String(config.softQuotaBytes / 1e9) : '';
    return {
      's3-endpoint': config.endpoint ?? '', 's3-bucket': config.bucket ?? '', 's3-region': config.region ?? 'auto',
      's3-access-key': config.accessKeyId ?? '', 's3-prefix': config.prefix ?? '', 's3-quota': quota,
      pathStyle: config.pathStyle === true,
    };
  };

  // Soft limit in bytes, null when blank, undefined when it does not read.
  // Limits whose byte count is below one byte or beyond exact integers are
  // refused too: they would store as no limit or not store at all.
  const quotaBytes = (text) => {
    if (text === '') return null;
    const gb = Number(text);
    if (!Number.isFinite(gb) || gb <= 0) return undefined;
    const bytes = Math.round(gb * 1e9);
    return bytes >= 1 && Number.isSafeInteger(bytes) ? bytes : undefined;
  };

  const configureS3 = (id, r) => {
    const hasSavedSecret = r.hasSavedSecret === true;
    const initial = initialValues(r.initialConfig);
    const inputs = {};
    const errors = {};
    const groups = FIELDS.map((f) => {
      if (f.id === 's3-secret-key') {
        const input = el('input', { id: f.id, type: 'password', autocomplete: 'off', autocorrect: 'off',
          autocapitalize: 'none', spellcheck: 'false', 'aria-invalid': 'false', 'data-sensitive-input': '',
          required: !hasSavedSecret,
          placeholder: hasSavedSecret ? 'Saved securely (leave blank to keep)' : 'Secret Access Key' });
        const error = errorElement('s3-secret-error');
        const reveal = makeButton('Show', () => {
          const shown = input.type === 'password';
          input.type = shown ? 'text' : 'password';
          reveal.textContent = shown ? 'Hide' : 'Show';
          reveal.setAttribute('aria-pressed', String(shown));
          reveal.setAttribute('aria-label', shown ? 'Hide secret access key' : 'Show secret access key');
        }, { ariaLabel: 'Show secret access key' });
        reveal.setAttribute('aria-pressed', 'false');
        input.addEventListener('input', () => setFieldError(input, error, ''));
        inputs[f.id] = input;
        errors[f.id] = error;
        return el('div', { class: 'form-group' }, el('label', { for: f.id, text: f.label }),
          el('div', { class: 'input-with-action' }, input, reveal), error);
      }
      const input = textInput(f.id, { placeholder: f.placeholder, value: initial[f.id] ?? '',
        required: Boolean(f.error), autofocus: f.id === 's3-endpoint' });
      const error = errorElement(`${f.id}-error`);
      inputs[f.id] = input;
      errors[f.id] = error;
      return field(f.label, input, error);
    });
    const pathStyle = el('input', { type: 'checkbox', id: 's3-path-style', checked: initial.pathStyle });
    const status = statusLine();
    const test = makeButton('Test Connection', () => testConnection());
    const save = makeButton(fill('Save & Sync · {ret}'), null, { submit: true, class: 'btn-primary' });

    const fail = (fieldId, message) => {
      setFieldError(inputs[fieldId], errors[fieldId], message);
      inputs[fieldId].focus();
      announce(message);
      return null;
    };
    const collectConfig = () => {
      for (const fieldId of ['s3-endpoint', 's3-bucket', 's3-access-key', 's3-quota', 's3-secret-key']) {
        setFieldError(inputs[fieldId], errors[fieldId], '');
      }
      const value = (fieldId) => inputs[fieldId].value.trim();
      const softQuotaBytes = quotaBytes(value('s3-quota'));
      if (softQuotaBytes === undefined) return fail('s3-quota', QUOTA_ERROR);
      for (const f of FIELDS) {
        if (f.error && value(f.id) === '') return fail(f.id, f.error);
      }
      const typedSecret = value('s3-secret-key');
      if (typedSecret === '' && !hasSavedSecret) return fail('s3-secret-key', 'Enter the Secret Access Key.');
      const endpoint = value('s3-endpoint');
      const region = value('s3-region')
        || (endpoint.toLowerCase().includes(R2_STORAGE_DOMAIN) ? 'auto' : 'us-east-1');
      return {
        config: { endpoint, region, bucket: value('s3-bucket'), prefix: value('s3-prefix'), pathStyle: pathStyle.checked,
          accessKeyId: value('s3-access-key'), softQuotaBytes, notifyUrl: r.initialConfig?.notifyUrl ?? null },
        typedSecret,
      };
    };
    const testConnection = async () => {
      const collected = collectConfig();
      if (!collected) return;
      test.disabled = true;
      save.disabled = true;
      setStatus(status, 'Testing S3 / R2 connection…');
      const result = await callFor(id, 'sync_test_s3_connection', collected);
      if (!result.current) return;
      if (result.ok) setStatus(status, 'Connection succeeded — bucket is reachable.', 'success');
      else setStatus(status, result.message, 'error');
      test.disabled = false;
      save.disabled = false;
    };
    const submit = () => {
      const collected = collectConfig();
      if (collected) replyAndClose(id, { kind: 's3Configured', ...collected });
    };
    const preset = makeButton('Cloudflare R2 Preset', () => {
      if (inputs['s3-endpoint'].value.trim() === '') inputs['s3-endpoint'].value = R2_ENDPOINT_TEMPLATE;
      inputs['s3-region'].value = 'auto';
      if (inputs['s3-quota'].value.trim() === '') inputs['s3-quota'].value = '10';
      pathStyle.checked = true;
      setStatus(status, 'Replace <account-id> with your Cloudflare Account ID.');
      inputs['s3-endpoint'].focus();
    });

    dialog.replaceChildren(
      el('div', { class: 'dialog-header-row' }, makeHeading('S3 / Cloudflare R2 Connection'), preset),
      subtitle('Recommended: create an API token with Object Read & Write permissions scoped strictly to this single '
        + 'bucket. Your Secret Access Key stays in OS secure storage.'),
      makeForm(submit,
        el('div', { class: 's3-fields' }, ...groups),
        el('div', { class: 'checkbox-row' }, pathStyle,
          el('label', { for: pathStyle.id, text: 'Use path-style URLs (recommended for Cloudflare R2 & MinIO)' })),
        status,
        actions(test, spacer(), makeButton('Cancel · Esc', () => replyAndClose(id, { kind: 'cancelled' })), save)));
    inputs['s3-endpoint'].focus();
  };

  // ---- vault choice ----
  const chooseVaultId = (id, r) => {
    const ids = Array.isArray(r.vaultIds) ? r.vaultIds.map((v) => String(v)) : [];
    let control;
    let chosen;
    if (ids.length <= 5) {
      const radios = ids.map((vaultId, i) => el('input', { type: 'radio', name: 'chosen-vault-id', id: `vault-id-${i}`,
        value: vaultId, checked: i === 0, autofocus: i === 0 }));
      control = el('fieldset', { class: 'form-fieldset' }, el('legend', { text: 'Available vaults in this bucket' }),
        ...radios.map((radio) => el('div', { class: 'radio-option' }, radio, el('label', { for: radio.id, text: radio.value }))));
      chosen = () => radios.find((radio) => radio.checked)?.value ?? ids[0] ?? '';
    } else {
      const select = el('select', { id: 'vault-id-select', autofocus: true },
        ...ids.map((vaultId) => el('option', { value: vaultId, text: vaultId })));
      control = el('div', { class: 'form-group' }, el('label', { for: select.id, text: 'Select vault ID' }), select);
      chosen = () => select.value;
    }
    dialog.replaceChildren(makeHeading('Select Sync Vault'),
      subtitle('Multiple Tarnixleaf vaults were found in this bucket. Choose which vault to open:'),
      makeForm(() => replyAndClose(id, { kind: 'text', value: chosen() }), control,
        actions(spacer(), makeButton('Cancel · Esc', () => replyAndClose(id, { kind: 'cancelled' })),
          makeButton(fill('Open · {ret}'), null, { submit: true, class: 'btn-primary' }))));
    setTimeout(() => { if (control.isConnected) control.querySelector('input, select')?.focus(); }, 0);
  };

  // ---- pairing import ----
  const importPairingQr = (id, r) => {
    const withCamera = r.cameraAvailable === true;
    const status = statusLine();
    const hint = el('p', { class: 'dropzone-hint', text: 'Drop QR image here or choose an option below' });
    const preview = el('img', { alt: 'Live camera QR scanner preview', hidden: true });
    const zone = el('div', { class: 'dropzone' }, hint, preview);
    const answer = (text) => replyAndClose(id, { kind: 'text', value: text });
    const showError = (message) => setStatus(status, message, 'error');
    let cameraActive = false;

    // A command that may bring a pairing text; null or empty does nothing.
    const fetchText = async (button, name, args, whenNone) => {
      if (button) button.disabled = true;
      const result = await callFor(id, name, args);
      if (!result.current) return;
      if (button) button.disabled = false;
      if (!result.ok) showError(result.message);
      else if (typeof result.value === 'string' && result.value !== '') answer(result.value);
      else if (whenNone) showError(whenNone);
    };
    const decodeFile = async (file, whenNone) => {
      let bytes;
      try {
        bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
      } catch (error) {
        showError(String(error?.message ?? error));
        return;
      }
      await fetchText(null, 'pairing_decode_image_bytes', { bytes }, whenNone);
    };

    const choose = makeButton('Choose QR Image…', () => fetchText(choose, 'pairing_choose_qr_image', {}),
      { class: 'btn-primary', autofocus: true });
    const paste = makeButton(fill('Paste QR · {mod} V'), () => fetchText(paste, 'pairing_paste_clipboard', {}));
    const camera = makeButton('Scan with Camera', () => toggleCamera());
    camera.hidden = !withCamera;

    const stopCameraView = () => {
      cameraActive = false;
      camera.textContent = 'Scan with Camera';
      preview.hidden = true;
      preview.removeAttribute('src');
      hint.hidden = false;
    };
    const toggleCamera = async () => {
      if (cameraActive) {
        stopCameraView();
        host.invoke('pairing_camera_stop', {}).catch(() => undefined);
        setStatus(status, '');
        return;
      }
      cameraActive = true;
      hint.hidden = true;
      camera.textContent = 'Stop Camera';
      setStatus(status, 'Point the camera at your device’s pairing QR code…');
      const result = await callFor(id, 'pairing_camera_start', {});
      if (!result.current || result.ok) return;
      cameraActive = false;
      camera.textContent = 'Scan with Camera';
      hint.hidden = false;
      showError(result.message);
    };

    zone.addEventListener('dragenter', (event) => {
      event.preventDefault();
      zone.classList.add('is-dragover');
    });
    zone.addEventListener('dragover', (event) => {
      event.preventDefault();
      zone.classList.add('is-dragover');
    });
    zone.addEventListener('dragleave', () => zone.classList.remove('is-dragover'));
    zone.addEventListener('drop', (event) => {
      event.preventDefault();
      zone.classList.remove('is-dragover');
      const file = event.dataTransfer?.files?.[0];
      if (file) {
        decodeFile(file, `No Tarnixleaf pairing QR code detected in ${file.name}.`);
        return;
      }
      const text = (event.dataTransfer?.getData('text/plain') ?? '').trim();
      if (text.startsWith(PAIRING_PREFIX)) answer(text);
      else showError('Drop a QR image file or pairing payload.');
    });

    const onPaste = (event) => {
      const data = event.clipboardData;
      if (!data) return;
      const image = [...data.items].find((item) => item.kind === 'file' && item.type.startsWith('image/'))?.getAsFile();
      if (image) {
        event.preventDefault();
        decodeFile(image, 'Clipboard image does not contain a pairing QR code.');
        return;
      }
      const text = data.getData('text/plain').trim();
      if (text.startsWith(PAIRING_PREFIX)) {
        event.preventDefault();
        answer(text);
      }
    };
    const onKey = (event) => {
      if (!isShortcut(event, 'v')) return;
      event.preventDefault();
      if (!paste.disabled) fetchText(paste, 'pairing_paste_clipboard', {});
    };
    window.addEventListener('paste', onPaste);
    dialog.addEventListener('keydown', onKey);

    const subscriptions = [
      host.listen('tarnix://camera-frame', (event) => {
        const dataUrl = event?.payload?.dataUrl;
        if (!cameraActive || typeof dataUrl !== 'string' || dataUrl === '') return;
        preview.src = dataUrl;
        preview.hidden = false;
      }),
      host.listen('tarnix://camera-detected', (event) => {
        if (typeof event?.payload === 'string' && event.payload !== '') answer(event.payload);
      }),
      host.listen('tarnix://camera-error', (event) => {
        stopCameraView();
        const message = typeof event?.payload === 'string' && event.payload !== '' ? event.payload : 'Camera unavailable.';
        showError(message);
      }),
    ];
    setCleanup(id, () => {
      window.removeEventListener('paste', onPaste);
      dialog.removeEventListener('keydown', onKey);
      for (const subscription of subscriptions) {
        Promise.resolve(subscription).then((unlisten) => (typeof unlisten === 'function' ? unlisten() : undefined))
          .catch(() => undefined);
      }
      host.invoke('pairing_camera_stop', {}).catch(() => undefined);
    });

    dialog.replaceChildren(makeHeading('Import Pairing QR Code'),
      subtitle(fill('Drop a QR image here, choose an image file, paste a QR screenshot ({mod} V), or scan using your camera.')),
      zone, status,
      actions(choose, paste, camera, spacer(), makeButton('Cancel · Esc', () => replyAndClose(id, { kind: 'cancelled' }))));
    choose.focus();
  };

  // ---- pairing PIN ----
  const enterPairingPin = (id, r) => {
    const input = textInput('pairing-pin-input', { inputmode: 'numeric', autocomplete: 'one-time-code',
      placeholder: '6-digit pairing PIN (e.g. 482 913)', required: true, 'data-sensitive-input': '', autofocus: true });
    const error = errorElement('pairing-pin-error');
    const unlock = makeButton(fill('Unlock · {ret}'), null, { submit: true, class: 'btn-primary' });
    const submit = async () => {
      const pin = input.value;
      unlock.disabled = true;
      const result = await callFor(id, 'dialog_validate_pairing_pin', { pin });
      if (!result.current) return;
      if (result.ok) {
        input.value = '';
        replyAndClose(id, { kind: 'text', value: pin });
        return;
      }
      unlock.disabled = false;
      setFieldError(input, error, result.message);
      input.focus();
      announce(result.message);
    };
    dialog.replaceChildren(makeHeading('Enter Pairing PIN'),
      subtitle('Enter the one-time pairing PIN shown on the sending device:'),
      makeForm(submit, field('Pairing PIN', input, error),
        actions(spacer(), makeButton('Cancel · Esc', () => replyAndClose(id, { kind: 'cancelled' })), unlock)));
    if (typeof r.errorMessage === 'string' && r.errorMessage !== '') setFieldError(input, error, r.errorMessage);
    input.focus();
  };

  layer.register('syncSettingsOverview', syncSettingsOverview);
  layer.register('confirmDisconnectSync', (id, r) => {
    const noun = r.isMacos ? 'Mac' : computerName();
    renderConfirmation(id, 'Disconnect vault sync?', `Local notes stay safely encrypted on this ${noun}. Stored S3 `
      + `credentials on this ${noun} will be removed, while encrypted copies remain in your bucket.`, 'Disconnect');
  });
  layer.register('joinSyncChoice', (id) => renderChoiceButtons(id, 'Join Encrypted Sync',
    'Connect directly to an S3 / Cloudflare R2 bucket, or import a pairing QR from another device that already syncs '
      + 'this vault.', [
      { label: 'Connect S3 / Cloudflare R2…', action: 's3', primary: true },
      { label: 'Import Pairing QR…', action: 'import_qr' },
      { label: 'Cancel · Esc', action: 'cancel' },
    ]));
  layer.register('configureS3', configureS3);
  layer.register('chooseVaultId', chooseVaultId);
  layer.register('importPairingQr', importPairingQr);
  layer.register('enterPairingPin', enterPairingPin);
  layer.register('syncDetachedNotice', (id) => renderChoiceButtons(id, 'Sync is off for this vault',
    'The S3 / R2 connection stays with the previous vault and reconnects if you restore it with File → Restore '
      + 'Previous Vault…. To sync this vault, set up S3 / R2 or import a pairing QR in Sync Settings.', [
      { label: 'Open Sync Settings', action: 'open_sync_settings', primary: true },
      { label: 'Not Now · Esc', action: 'close' },
    ]));
})();
