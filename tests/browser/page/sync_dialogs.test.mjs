// The sync and pairing questions of the notebook window: what each shows, the
// bucket form's rules, the relay status polling on the page clock, the pairing
// import's sources, keyboard-only use and the small window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openNotebook, assertQuiet, notebook, note, CommandError, hold, screenshot } from './harness.mjs';

const sourceDir = process.env.TARNIX_SOURCE_DIR ?? new URL('../../..', import.meta.url).pathname;

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const open = (options = {}) => openNotebook(browser, { bootstrap: notebook([note({ title: 'First' })]), clock: false, ...options });
const replies = (native) => native.named('dialog_reply').map((c) => c.args);
const send = (native, id, request) => native.deliver('tarnix://dialog', { id, request });
const settle = async (native) => {
  await native.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  await native.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
};
const state = (page) => page.evaluate(() => {
  const d = document.querySelector('[data-app-dialog]');
  const focused = document.activeElement;
  return {
    open: d.open,
    heading: d.querySelector('#app-dialog-title')?.textContent ?? null,
    subtitle: d.querySelector('.dialog-subtitle')?.textContent ?? null,
    focused: focused?.id || focused?.textContent || focused?.tagName,
    buttons: [...d.querySelectorAll('button')].filter((b) => !b.hidden).map((b) => b.textContent),
    cards: d.querySelectorAll('.dialog-card').length,
  };
});
// Under the page clock timers and frames stand still: wait from here instead.
const until = async (page, fn) => {
  for (let i = 0; i < 400; i++) {
    if (await page.evaluate(fn)) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`never true: ${fn}`);
};
const drain = async (native) => {
  for (let i = 0; i < 5; i++) {
    await native.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    await new Promise((r) => setTimeout(r, 10));
  }
};
// Every request is answered once, so the reply to request n is the n-th reply.
const lastReply = async (native, count) => {
  await settle(native);
  await native.waitForCall('dialog_reply', count);
  return replies(native).at(-1);
};

const S3_OVERVIEW = {
  kind: 'syncSettingsOverview', isS3: true, bucket: 'notes', prefix: 'team', endpoint: 'https://s3.example.test',
  statusMessage: 'Synced 2 minutes ago',
  usage: { title: '1.2 MB used of 10 GB', breakdown: 'checkpoint 1 MB · 3 changes', warning: '', fraction: 0.2, severity: 'ok' },
  instantSync: { enabled: true, customUrl: '', defaultUrl: 'wss://relay.example.test', invalidUrl: null, statusText: 'Connected' },
};

test('the bucket domain of the form is the S3 client\'s', () => {
  const header = readFileSync(join(sourceDir, 'core/s3/s3_settings.hpp'), 'utf8');
  const script = readFileSync(join(sourceDir, 'ui/sync_dialogs.js'), 'utf8');
  const native = /kR2StorageDomain\s*=\s*"([^"]+)"/.exec(header)?.[1];
  const page = /R2_STORAGE_DOMAIN\s*=\s*'([^']+)'/.exec(script)?.[1];
  assert.ok(native);
  assert.equal(page, native);
});

test('each kind shows its heading, texts, buttons and focus', async () => {
  const native = await open();
  const cases = [
    [{ kind: 'syncSettingsOverview', isS3: false, bucket: '', prefix: '', endpoint: '', statusMessage: null, usage: null, instantSync: null },
      'Encrypted Vault Sync', 'Mode: Local only (not synced)\nNotes remain encrypted on this device until you connect S3 / Cloudflare R2 or import a pairing QR.',
      ['Configure S3 / R2…', 'Import Pairing QR…', 'Close · Esc'], 'Configure S3 / R2…', 0],
    [S3_OVERVIEW, 'Encrypted Vault Sync', 'Mode: Direct S3 / Cloudflare R2\nBucket: notes (prefix: team)\nEndpoint: https://s3.example.test',
      ['Refresh Usage', 'Apply · Ctrl S', 'Edit S3 / R2…', 'Sync Now · Ctrl R', 'Pair Device (QR)…', 'Import Pairing QR…',
        'Disconnect Sync…', 'Close · Esc'], 'Edit S3 / R2…', 2],
    [{ ...S3_OVERVIEW, prefix: '', usage: null, instantSync: null }, 'Encrypted Vault Sync',
      'Mode: Direct S3 / Cloudflare R2\nBucket: notes\nEndpoint: https://s3.example.test',
      ['Edit S3 / R2…', 'Sync Now · Ctrl R', 'Pair Device (QR)…', 'Import Pairing QR…', 'Disconnect Sync…', 'Close · Esc'], 'Edit S3 / R2…', 0],
    [{ kind: 'confirmDisconnectSync', isMacos: false }, 'Disconnect vault sync?',
      'Local notes stay safely encrypted on this device. Stored S3 credentials on this device will be removed, while encrypted copies remain in your bucket.',
      ['Cancel · Esc', 'Disconnect'], 'Cancel · Esc', 0],
    [{ kind: 'confirmDisconnectSync', isMacos: true }, 'Disconnect vault sync?',
      'Local notes stay safely encrypted on this Mac. Stored S3 credentials on this Mac will be removed, while encrypted copies remain in your bucket.',
      ['Cancel · Esc', 'Disconnect'], 'Cancel · Esc', 0],
    [{ kind: 'joinSyncChoice' }, 'Join Encrypted Sync',
      'Connect directly to an S3 / Cloudflare R2 bucket, or import a pairing QR from another device that already syncs this vault.',
      ['Connect S3 / Cloudflare R2…', 'Import Pairing QR…', 'Cancel · Esc'], 'Connect S3 / Cloudflare R2…', 0],
    [{ kind: 'syncDetachedNotice' }, 'Sync is off for this vault',
      'The S3 / R2 connection stays with the previous vault and reconnects if you restore it with File → Restore Previous Vault…. To sync this vault, set up S3 / R2 or import a pairing QR in Sync Settings.',
      ['Open Sync Settings', 'Not Now · Esc'], 'Open Sync Settings', 0],
    [{ kind: 'configureS3', initialConfig: null, hasSavedSecret: false }, 'S3 / Cloudflare R2 Connection',
      'Recommended: create an API token with Object Read & Write permissions scoped strictly to this single bucket. Your Secret Access Key stays in OS secure storage.',
      ['Cloudflare R2 Preset', 'Show', 'Test Connection', 'Cancel · Esc', 'Save & Sync · Enter'], 's3-endpoint', 0],
    [{ kind: 'chooseVaultId', vaultIds: ['a', 'b'] }, 'Select Sync Vault',
      'Multiple Tarnixleaf vaults were found in this bucket. Choose which vault to open:', ['Cancel · Esc', 'Open · Enter'], 'vault-id-0', 0],
    [{ kind: 'importPairingQr', cameraAvailable: false }, 'Import Pairing QR Code',
      'Drop a QR image here, choose an image file, paste a QR screenshot (Ctrl V), or scan using your camera.',
      ['Choose QR Image…', 'Paste QR · Ctrl V', 'Cancel · Esc'], 'Choose QR Image…', 0],
    [{ kind: 'importPairingQr', cameraAvailable: true }, 'Import Pairing QR Code',
      'Drop a QR image here, choose an image file, paste a QR screenshot (Ctrl V), or scan using your camera.',
      ['Choose QR Image…', 'Paste QR · Ctrl V', 'Scan with Camera', 'Cancel · Esc'], 'Choose QR Image…', 0],
    [{ kind: 'enterPairingPin', errorMessage: null }, 'Enter Pairing PIN', 'Enter the one-time pairing PIN shown on the sending device:',
      ['Cancel · Esc', 'Unlock · Enter'], 'pairing-pin-input', 0],
  ];
  let id = 1;
  for (const [request, heading, sub, buttons, focused, cards] of cases) {
    await send(native, id, request);
    await settle(native);
    const s = await state(native.page);
    assert.equal(s.heading, heading, request.kind);
    assert.equal(s.subtitle, sub, request.kind);
    assert.deepEqual(s.buttons, buttons, request.kind);
    assert.equal(s.focused, focused, request.kind);
    assert.equal(s.cards, cards, request.kind);
    id++;
  }
  assertQuiet(native);
  await native.close();
});

test('overview: status line, choices, and Esc always cancels', async () => {
  const native = await open();
  const page = native.page;
  await send(native, 1, S3_OVERVIEW);
  assert.equal(await page.textContent('[data-app-dialog] .dialog-meta'), 'Status: Synced 2 minutes ago');
  await page.keyboard.press('Escape');
  const choices = [['Edit S3 / R2…', 'configure_s3'], ['Sync Now · Ctrl R', 'sync_now'], ['Pair Device (QR)…', 'pair_qr'],
    ['Import Pairing QR…', 'import_qr'], ['Disconnect Sync…', 'disconnect'], ['Close · Esc', 'close']];
  let id = 2;
  for (const [label, action] of choices) {
    await send(native, id, S3_OVERVIEW);
    await page.click(`[data-app-dialog] button:text-is("${label}")`);
    assert.deepEqual(await lastReply(native, id), { id, response: { kind: 'choice', action } });
    id++;
  }
  await send(native, id, S3_OVERVIEW);
  await page.keyboard.press('Escape');
  assert.deepEqual(await lastReply(native, id), { id, response: { kind: 'cancelled' } });
  id++;
  // The shortcut answers Sync Now; a Shift or Alt chord does nothing.
  await send(native, id, S3_OVERVIEW);
  await page.keyboard.press('Control+Shift+R');
  await page.keyboard.press('Control+Alt+R');
  await settle(native);
  assert.equal(replies(native).length, id - 1);
  assert.equal((await state(page)).heading, 'Encrypted Vault Sync');
  await page.keyboard.press('Control+r');
  assert.deepEqual(await lastReply(native, id), { id, response: { kind: 'choice', action: 'sync_now' } });
  assertQuiet(native);
  await native.close();
});

test('overview: usage refresh success and failure', async () => {
  const answers = [];
  const native = await open({ handlers: { sync_refresh_usage: () => { const held = hold(); answers.push(held); return held.promise; } } });
  const page = native.page;
  const card = () => page.evaluate(() => {
    const c = document.querySelector('[data-app-dialog] .dialog-card');
    const bar = c.querySelector('progress');
    const button = c.querySelector('button');
    const warning = c.querySelector('strong').parentElement.parentElement.lastElementChild;
    return { title: c.querySelector('strong').textContent, breakdown: c.querySelector('.dialog-subtitle').textContent,
      warning: warning.textContent, warningClass: warning.className, barHidden: bar.hidden, bar: bar.value,
      button: button.textContent, disabled: button.disabled };
  });
  await send(native, 1, { ...S3_OVERVIEW, usage: { ...S3_OVERVIEW.usage, warning: 'Notice: above 80% of configured bucket limit.', severity: 'warning', fraction: 0.85 } });
  assert.deepEqual(await card(), { title: '1.2 MB used of 10 GB', breakdown: 'checkpoint 1 MB · 3 changes',
    warning: 'Notice: above 80% of configured bucket limit.', warningClass: 'dialog-meta', barHidden: false, bar: 0.85,
    button: 'Refresh Usage', disabled: false });
  await page.click('text=Refresh Usage');
  await native.waitForCall('sync_refresh_usage');
  assert.equal((await card()).button, 'Refreshing…');
  assert.equal((await card()).disabled, true);
  answers[0].release({ title: '9.6 GB used of 10 GB', breakdown: 'b', warning: 'Warning: approaching configured bucket limit (≥ 95%).',
    fraction: 0.96, severity: 'error' });
  await page.waitForFunction(() => document.querySelector('[data-app-dialog] .dialog-card button').textContent === 'Refresh Usage');
  assert.deepEqual(await card(), { title: '9.6 GB used of 10 GB', breakdown: 'b', warning: 'Warning: approaching configured bucket limit (≥ 95%).',
    warningClass: 'field-error', barHidden: false, bar: 0.96, button: 'Refresh Usage', disabled: false });

  await page.click('text=Refresh Usage');
  await native.waitForCall('sync_refresh_usage', 2);
  answers[1].release({ title: '3 GB used in bucket (no soft limit set)', breakdown: 'c', warning: '', fraction: null, severity: 'ok' });
  await page.waitForFunction(() => !document.querySelector('[data-app-dialog] .dialog-card button').disabled);
  assert.equal((await card()).barHidden, true);
  assert.equal((await card()).warningClass, 'dialog-meta');

  await page.click('text=Refresh Usage');
  await native.waitForCall('sync_refresh_usage', 3);
  answers[2].release(new CommandError('Access Denied'));
  await page.waitForFunction(() => !document.querySelector('[data-app-dialog] .dialog-card button').disabled);
  const failed = await card();
  assert.equal(failed.title, 'Bucket storage usage unavailable');
  assert.equal(failed.breakdown, 'Access Denied');
  assert.equal(failed.barHidden, true);
  assert.equal(failed.button, 'Refresh Usage');
  assertQuiet(native);
  await native.close();
});

test('overview: relay status polls every 500 ms on the page clock, pauses on an apply error', async () => {
  let status = 'Connecting…';
  const applies = [];
  const native = await open({
    clock: true,
    handlers: {
      sync_instant_status: () => status,
      sync_save_instant_sync: (args) => {
        applies.push(args);
        if (args.customUrl.startsWith('ftp:')) return new CommandError('Relay URL must start with wss:// or ws://localhost.');
        return { enabled: args.enabled, customUrl: args.customUrl.trim(), defaultUrl: 'wss://relay.example.test', invalidUrl: null,
          statusText: args.enabled ? 'Joining relay…' : 'Instant sync is off' };
      },
    },
  });
  const page = native.page;
  const statusCalls = () => native.named('sync_instant_status').length;
  const relay = () => page.evaluate(() => {
    const s = document.getElementById('instant-sync-status');
    return { text: s.textContent, look: s.className, invalid: document.getElementById('instant-sync-url').getAttribute('aria-invalid') };
  });
  await send(native, 1, { ...S3_OVERVIEW, instantSync: { ...S3_OVERVIEW.instantSync, invalidUrl: 'ftp://old', customUrl: 'wss://x' } });
  assert.equal(await page.inputValue('#instant-sync-url'), 'ftp://old');
  assert.equal(await page.getAttribute('#instant-sync-url', 'placeholder'), 'wss://relay.example.test (default)');
  assert.equal(statusCalls(), 0);
  await page.clock.runFor(499);
  assert.equal(statusCalls(), 0);
  await page.clock.runFor(1);
  await native.waitForCall('sync_instant_status');
  await until(page, () => document.getElementById('instant-sync-status').textContent === 'Connecting…');
  status = 'Connected to relay';
  await page.clock.runFor(500);
  await native.waitForCall('sync_instant_status', 2);
  await until(page, () => document.getElementById('instant-sync-status').textContent === 'Connected to relay');

  // A failed apply keeps its error while the polling pauses.
  await page.focus('#instant-sync-url');
  await page.keyboard.press('Enter');
  await native.waitForCall('sync_save_instant_sync');
  await until(page, () => document.getElementById('instant-sync-status').className === 'field-error');
  assert.deepEqual(await relay(), { text: 'Relay URL must start with wss:// or ws://localhost.', look: 'field-error', invalid: 'true' });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'instant-sync-url');
  const paused = statusCalls();
  await page.clock.runFor(3000);
  await drain(native);
  assert.equal(statusCalls(), paused);
  assert.equal((await relay()).text, 'Relay URL must start with wss:// or ws://localhost.');

  // The next good apply (here by the shortcut) clears it and polling resumes.
  await page.fill('#instant-sync-url', '  wss://mine.example.test ');
  await page.keyboard.press('Control+s');
  await native.waitForCall('sync_save_instant_sync', 2);
  await until(page, () => document.getElementById('instant-sync-status').className === 'dialog-meta');
  assert.deepEqual(applies[1], { enabled: true, customUrl: '  wss://mine.example.test ' });
  assert.equal(await page.inputValue('#instant-sync-url'), 'wss://mine.example.test');
  assert.deepEqual(await relay(), { text: 'Joining relay…', look: 'dialog-meta', invalid: 'false' });
  await page.clock.runFor(500);
  await native.waitForCall('sync_instant_status', paused + 1);

  // The check box applies at once.
  await page.click('#instant-sync-toggle');
  await native.waitForCall('sync_save_instant_sync', 3);
  assert.equal(applies[2].enabled, false);

  // After the answer no timer is left.
  await page.click('text=Close · Esc');
  await drain(native);
  const after = statusCalls();
  await page.clock.runFor(5000);
  await drain(native);
  assert.equal(statusCalls(), after);
  assertQuiet(native);
  await native.close();
});

test('overview: changes made while a relay save runs are saved after it, as the form ends', async () => {
  const saves = [];
  const native = await open({ handlers: { sync_save_instant_sync: (args) => {
    const held = hold();
    saves.push({ args, held });
    return held.promise;
  } } });
  const page = native.page;
  await send(native, 1, S3_OVERVIEW);
  await page.click('#instant-sync-toggle');
  await native.waitForCall('sync_save_instant_sync');
  assert.equal(await page.isDisabled('text=Apply · Ctrl S'), true);
  await page.click('#instant-sync-toggle');
  await page.click('#instant-sync-toggle');
  await page.fill('#instant-sync-url', 'wss://later.example.test');
  await page.keyboard.press('Enter');
  await settle(native);
  assert.equal(saves.length, 1);
  const view = (args) => ({ enabled: args.enabled, customUrl: args.customUrl, defaultUrl: 'wss://d', invalidUrl: null, statusText: 'ok' });
  saves[0].held.release(view(saves[0].args));
  await native.waitForCall('sync_save_instant_sync', 2);
  assert.deepEqual(saves.map((x) => x.args), [{ enabled: false, customUrl: '' }, { enabled: false, customUrl: 'wss://later.example.test' }]);
  saves[1].held.release(view(saves[1].args));
  await page.waitForFunction(() => !document.querySelector('#instant-sync-url').closest('.dialog-card').querySelector('button').disabled);
  await settle(native);
  assert.equal(saves.length, 2);
  assert.equal(await page.inputValue('#instant-sync-url'), 'wss://later.example.test');
  assertQuiet(native);
  await native.close();
});

test('S3 form: the soft limit, required fields and region rules', async () => {
  const native = await open();
  const page = native.page;
  const fillForm = async (values) => {
    for (const [id, value] of Object.entries(values)) await page.fill(`#${id}`, value);
  };
  const complete = { 's3-endpoint': ' https://s3.example.test ', 's3-bucket': 'notes', 's3-access-key': 'AKIA1', 's3-secret-key': ' sec ret ' };
  const errorOf = (id) => page.evaluate((x) => {
    const errors = [...document.querySelectorAll('[data-app-dialog] .field-error')].filter((e) => !e.hidden);
    return { shown: errors.map((e) => [e.id, e.textContent]), focused: document.activeElement.id, invalid: document.getElementById(x)?.getAttribute('aria-invalid') };
  }, id);
  const quotaError = 'Soft Limit (GB) must be a positive number or blank.';
  let id = 0;
  // A bad soft limit is reported before any other field, even with everything blank.
  for (const quota of ['0', '-1', 'abc', 'Infinity', '1e-12', '1e300']) {
    await send(native, ++id, { kind: 'configureS3', initialConfig: null, hasSavedSecret: false });
    await fillForm({ 's3-quota': quota });
    await page.keyboard.press('Enter');
    assert.deepEqual(await errorOf('s3-quota'), { shown: [['s3-quota-error', quotaError]], focused: 's3-quota', invalid: 'true' }, quota);
  }
  // Required fields in their order, each on its own field.
  const required = [
    [{}, 's3-endpoint', 'Enter your S3 or Cloudflare R2 endpoint URL.'],
    [{ 's3-endpoint': 'https://e' }, 's3-bucket', 'Enter the bucket name.'],
    [{ 's3-endpoint': 'https://e', 's3-bucket': 'b' }, 's3-access-key', 'Enter the Access Key ID.'],
    [{ 's3-endpoint': 'https://e', 's3-bucket': 'b', 's3-access-key': 'k', 's3-secret-key': '   ' }, 's3-secret-key', 'Enter the Secret Access Key.'],
  ];
  for (const [values, field, message] of required) {
    await send(native, ++id, { kind: 'configureS3', initialConfig: null, hasSavedSecret: false });
    await fillForm(values);
    await page.keyboard.press('Enter');
    const errorId = field === 's3-secret-key' ? 's3-secret-error' : `${field}-error`;
    assert.deepEqual(await errorOf(field), { shown: [[errorId, message]], focused: field, invalid: 'true' }, field);
    // Typing clears the field's own error.
    await page.type(`#${field}`, 'x');
    assert.deepEqual((await errorOf(field)).shown, []);
  }
  assert.equal(native.named('sync_test_s3_connection').length, 0);
  await page.keyboard.press('Escape');

  // What is answered, by soft limit and region.
  const answers = [
    [{ 's3-quota': '2.5' }, { softQuotaBytes: 2500000000, region: 'us-east-1' }],
    [{ 's3-quota': '' }, { softQuotaBytes: null, region: 'us-east-1' }],
    [{ 's3-quota': '0x10' }, { softQuotaBytes: 16000000000, region: 'us-east-1' }],
    [{ 's3-quota': '1.5e-9' }, { softQuotaBytes: 2, region: 'us-east-1' }],
    [{ 's3-endpoint': 'https://ACCT.R2.CloudflareStorage.com', 's3-region': '' }, { softQuotaBytes: 10000000000, region: 'auto' }],
    [{ 's3-region': ' eu-west-1 ' }, { softQuotaBytes: 10000000000, region: 'eu-west-1' }],
  ];
  for (const [values, expected] of answers) {
    await send(native, ++id, { kind: 'configureS3', initialConfig: null, hasSavedSecret: false });
    await fillForm({ ...complete, 's3-region': '', ...values });
    await page.keyboard.press('Enter');
    const reply = await lastReply(native, id);
    assert.equal(reply.id, id);
    assert.equal(reply.response.kind, 's3Configured');
    assert.equal(reply.response.typedSecret, 'sec ret');
    assert.equal(reply.response.config.softQuotaBytes, expected.softQuotaBytes, JSON.stringify(values));
    assert.equal(reply.response.config.region, expected.region, JSON.stringify(values));
  }
  assert.deepEqual(Object.keys(replies(native).at(-1).response.config),
    ['endpoint', 'region', 'bucket', 'prefix', 'pathStyle', 'accessKeyId', 'softQuotaBytes', 'notifyUrl']);
  assertQuiet(native);
  await native.close();
});

test('S3 form: initial values, a kept secret, the preset and Show/Hide', async () => {
  const native = await open();
  const page = native.page;
  const values = () => page.evaluate(() => Object.fromEntries(
    ['s3-endpoint', 's3-bucket', 's3-region', 's3-access-key', 's3-secret-key', 's3-prefix', 's3-quota']
      .map((x) => [x, document.getElementById(x).value]).concat([['pathStyle', document.getElementById('s3-path-style').checked],
        ['secretPlaceholder', document.getElementById('s3-secret-key').placeholder]])));
  const saved = { endpoint: 'https://minio.local:9000', region: 'eu-1', bucket: 'b', prefix: 'p', pathStyle: false,
    accessKeyId: 'AK', softQuotaBytes: 0, notifyUrl: 'wss://relay.mine' };
  const cases = [
    [{ initialConfig: null, hasSavedSecret: false }, { 's3-endpoint': '', 's3-bucket': '', 's3-region': 'auto', 's3-access-key': '',
      's3-secret-key': '', 's3-prefix': '', 's3-quota': '10', pathStyle: true, secretPlaceholder: 'Secret Access Key' }],
    [{ initialConfig: saved, hasSavedSecret: true }, { 's3-endpoint': 'https://minio.local:9000', 's3-bucket': 'b', 's3-region': 'eu-1',
      's3-access-key': 'AK', 's3-secret-key': '', 's3-prefix': 'p', 's3-quota': '', pathStyle: false,
      secretPlaceholder: 'Saved securely (leave blank to keep)' }],
    [{ initialConfig: { ...saved, region: null, softQuotaBytes: 2500000000, pathStyle: true }, hasSavedSecret: true },
      { 's3-endpoint': 'https://minio.local:9000', 's3-bucket': 'b', 's3-region': 'auto', 's3-access-key': 'AK', 's3-secret-key': '',
        's3-prefix': 'p', 's3-quota': '2.5', pathStyle: true, secretPlaceholder: 'Saved securely (leave blank to keep)' }],
  ];
  let id = 0;
  for (const [request, expected] of cases) {
    await send(native, ++id, { kind: 'configureS3', ...request });
    assert.deepEqual(await values(), expected);
  }
  // A kept secret: a blank field is accepted and the relay URL travels along.
  await page.keyboard.press('Enter');
  const reply = await lastReply(native, id);
  assert.deepEqual(reply.response, { kind: 's3Configured', typedSecret: '', config: { endpoint: 'https://minio.local:9000', region: 'auto',
    bucket: 'b', prefix: 'p', pathStyle: true, accessKeyId: 'AK', softQuotaBytes: 2500000000, notifyUrl: 'wss://relay.mine' } });

  await send(native, ++id, { kind: 'configureS3', initialConfig: { ...saved, endpoint: '' }, hasSavedSecret: false });
  await page.click('text=Cloudflare R2 Preset');
  const v = await values();
  assert.equal(v['s3-endpoint'], 'https://<account-id>.r2.cloudflarestorage.com');
  assert.equal(v['s3-region'], 'auto');
  assert.equal(v['s3-quota'], '10');
  assert.equal(v.pathStyle, true);
  assert.equal(await page.textContent('[data-app-dialog] .dialog-status'), 'Replace <account-id> with your Cloudflare Account ID.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 's3-endpoint');
  // A typed endpoint stays.
  await page.fill('#s3-endpoint', 'https://mine');
  await page.click('text=Cloudflare R2 Preset');
  assert.equal((await values())['s3-endpoint'], 'https://mine');

  const toggle = () => page.evaluate(() => {
    const b = document.querySelector('.input-with-action button');
    return [document.getElementById('s3-secret-key').type, b.textContent, b.getAttribute('aria-pressed'), b.getAttribute('aria-label')];
  });
  assert.deepEqual(await toggle(), ['password', 'Show', 'false', 'Show secret access key']);
  await page.fill('#s3-secret-key', 'topsecret');
  await page.click('text=Show');
  assert.deepEqual(await toggle(), ['text', 'Hide', 'true', 'Hide secret access key']);
  await page.click('text=Hide');
  assert.deepEqual(await toggle(), ['password', 'Show', 'false', 'Show secret access key']);
  await page.click('text=Show');
  // The secret field is emptied with every answer, shown or not.
  const kept = await page.evaluateHandle(() => document.getElementById('s3-secret-key'));
  await page.click('text=Cancel · Esc');
  assert.deepEqual(await lastReply(native, id), { id, response: { kind: 'cancelled' } });
  assert.equal(await kept.evaluate((input) => input.value), '');
  assertQuiet(native);
  await native.close();
});

test('S3 form: Test Connection disables, reports, and late results are dropped', async () => {
  const held = [];
  const native = await open({ handlers: { sync_test_s3_connection: (args) => { const h = hold(); held.push({ args, h }); return h.promise; } } });
  const page = native.page;
  const status = () => page.evaluate(() => {
    const s = document.querySelector('[data-app-dialog] .dialog-status');
    const buttons = [...document.querySelectorAll('[data-app-dialog] button')];
    const disabled = (label) => buttons.find((b) => b.textContent === label).disabled;
    return { text: s.textContent, look: s.className, test: disabled('Test Connection'), save: disabled('Save & Sync · Enter') };
  });
  await send(native, 1, { kind: 'configureS3', initialConfig: null, hasSavedSecret: false });
  await page.click('text=Test Connection');
  assert.equal(await page.textContent('#s3-endpoint-error'), 'Enter your S3 or Cloudflare R2 endpoint URL.');
  assert.equal(held.length, 0);
  await page.fill('#s3-endpoint', 'https://s3.example.test');
  await page.fill('#s3-bucket', 'b');
  await page.fill('#s3-access-key', 'AK');
  await page.fill('#s3-secret-key', ' SK ');
  await page.click('text=Test Connection');
  await native.waitForCall('sync_test_s3_connection');
  assert.deepEqual(await status(), { text: 'Testing S3 / R2 connection…', look: 'dialog-status', test: true, save: true });
  assert.equal(held[0].args.typedSecret, 'SK');
  assert.equal(held[0].args.config.bucket, 'b');
  held[0].h.release(null);
  await page.waitForFunction(() => document.querySelector('[data-app-dialog] .dialog-status').classList.contains('is-success'));
  assert.deepEqual(await status(), { text: 'Connection succeeded — bucket is reachable.', look: 'dialog-status is-success', test: false, save: false });
  await page.click('text=Test Connection');
  await native.waitForCall('sync_test_s3_connection', 2);
  held[1].h.release(new CommandError('The specified bucket does not exist'));
  await page.waitForFunction(() => document.querySelector('[data-app-dialog] .dialog-status').classList.contains('is-error'));
  assert.deepEqual(await status(), { text: 'The specified bucket does not exist', look: 'dialog-status is-error', test: false, save: false });
  // Esc during a test: the late result changes nothing on the next request.
  await page.click('text=Test Connection');
  await native.waitForCall('sync_test_s3_connection', 3);
  await page.keyboard.press('Escape');
  await send(native, 2, { kind: 'enterPairingPin', errorMessage: null });
  held[2].h.release(null);
  await settle(native);
  await native.waitForCall('dialog_reply');
  assert.deepEqual(replies(native), [{ id: 1, response: { kind: 'cancelled' } }]);
  assert.equal((await state(page)).heading, 'Enter Pairing PIN');
  assertQuiet(native);
  await native.close();
});

test('S3 form by keyboard only: tab order, typing and Enter', async () => {
  const native = await open();
  const page = native.page;
  await send(native, 1, { kind: 'configureS3', initialConfig: null, hasSavedSecret: false });
  const order = [];
  for (let i = 0; i < 11; i++) {
    order.push(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent));
    await page.keyboard.press('Tab');
  }
  assert.deepEqual(order, ['s3-endpoint', 's3-bucket', 's3-region', 's3-access-key', 's3-secret-key', 'Show', 's3-prefix', 's3-quota',
    's3-path-style', 'Test Connection', 'Cancel · Esc']);
  // From "Save & Sync" back to the path-style box, untick it, back to the endpoint.
  for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 's3-path-style');
  await page.keyboard.press('Space');
  for (let i = 0; i < 8; i++) await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 's3-endpoint');
  await page.keyboard.type('https://play.min.io');
  await page.keyboard.press('Tab');
  await page.keyboard.type('vault');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.type('AKID');
  await page.keyboard.press('Tab');
  await page.keyboard.type('SECRET');
  await page.keyboard.press('Enter');
  const reply = await lastReply(native, 1);
  assert.deepEqual(reply, { id: 1, response: { kind: 's3Configured', typedSecret: 'SECRET', config: { endpoint: 'https://play.min.io',
    region: 'auto', bucket: 'vault', prefix: '', pathStyle: false, accessKeyId: 'AKID', softQuotaBytes: 10000000000, notifyUrl: null } } });
  assertQuiet(native);
  await native.close();
});

test('vault choice: radio buttons up to five, a list from six, keyboard choice', async () => {
  const native = await open();
  const page = native.page;
  const ids = (n) => [...Array(n).keys()].map((i) => `0000000${i}-0000-4000-8000-000000000000`);
  await send(native, 1, { kind: 'chooseVaultId', vaultIds: ids(5) });
  await settle(native);
  assert.equal(await page.$$eval('input[name="chosen-vault-id"]', (l) => l.length), 5);
  assert.equal(await page.textContent('[data-app-dialog] legend'), 'Available vaults in this bucket');
  assert.equal(await page.$('#vault-id-select'), null);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'vault-id-0');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual(await lastReply(native, 1), { id: 1, response: { kind: 'text', value: ids(5)[2] } });

  await send(native, 2, { kind: 'chooseVaultId', vaultIds: ids(6) });
  await settle(native);
  assert.equal(await page.$$eval('input[name="chosen-vault-id"]', (l) => l.length), 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'vault-id-select');
  assert.equal(await page.textContent('label[for="vault-id-select"]'), 'Select vault ID');
  await page.selectOption('#vault-id-select', ids(6)[5]);
  await page.click('text=Open · Enter');
  assert.deepEqual(await lastReply(native, 2), { id: 2, response: { kind: 'text', value: ids(6)[5] } });

  await send(native, 3, { kind: 'chooseVaultId', vaultIds: ids(2) });
  await page.click('text=Cancel · Esc');
  assert.deepEqual(await lastReply(native, 3), { id: 3, response: { kind: 'cancelled' } });
  assertQuiet(native);
  await native.close();
});

const PAIRING = 'tarnixleaf-sync:v2:sync:abc123';
const dropOnZone = (page, what) => page.evaluate(({ text, file }) => {
  const dt = new DataTransfer();
  if (file) dt.items.add(new File([new Uint8Array(file.bytes)], file.name, { type: file.type }));
  if (text !== undefined) dt.setData('text/plain', text);
  const zone = document.querySelector('[data-app-dialog] .dropzone');
  zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
  const marked = zone.classList.contains('is-dragover');
  zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  return { marked, after: zone.classList.contains('is-dragover') };
}, what);
const pasteInto = (page, what) => page.evaluate(({ text, file }) => {
  const dt = new DataTransfer();
  if (file) dt.items.add(new File([new Uint8Array(file.bytes)], file.name, { type: file.type }));
  if (text !== undefined) dt.setData('text/plain', text);
  const event = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
  document.querySelector('[data-app-dialog]').dispatchEvent(event);
  return event.defaultPrevented;
}, what);
const pairingStatus = (page) => page.evaluate(() => {
  const s = document.querySelector('[data-app-dialog] .dialog-status');
  return s ? [s.textContent, s.classList.contains('is-error')] : null;
});

test('pairing import: file dialog, clipboard, drop and paste', async () => {
  const decoded = [];
  let chooser = null;
  let clipboard = null;
  const native = await open({
    handlers: {
      pairing_choose_qr_image: () => chooser,
      pairing_paste_clipboard: () => clipboard,
      pairing_decode_image_bytes: ({ bytes }) => { decoded.push(bytes); return bytes[0] === 1 ? PAIRING : null; },
    },
  });
  const page = native.page;
  let id = 0;
  const show = () => send(native, ++id, { kind: 'importPairingQr', cameraAvailable: false });

  // Sources that answer at once, each with a fresh request.
  const answering = [
    ['file dialog', async () => { chooser = PAIRING; await page.click('text=Choose QR Image…'); }],
    ['paste button', async () => { clipboard = PAIRING; await page.click('text=Paste QR · Ctrl V'); }],
    ['Ctrl+V', async () => { clipboard = PAIRING; await page.keyboard.press('Control+v'); }],
    ['dropped text', async () => { await dropOnZone(page, { text: `  ${PAIRING}\n` }); }],
    ['dropped image', async () => { await dropOnZone(page, { file: { bytes: [1, 2, 3], name: 'qr.png', type: 'image/png' } }); }],
    ['pasted image', async () => { assert.equal(await pasteInto(page, { file: { bytes: [1, 9], name: 'image.png', type: 'image/png' } }), true); }],
    ['pasted text', async () => { assert.equal(await pasteInto(page, { text: ` ${PAIRING} ` }), true); }],
  ];
  for (const [name, act] of answering) {
    await show();
    await act();
    await page.waitForFunction(() => !document.querySelector('[data-app-dialog]').open);
    assert.deepEqual(await lastReply(native, id), { id, response: { kind: 'text', value: PAIRING } }, name);
  }
  assert.deepEqual(decoded, [[1, 2, 3], [1, 9]]);

  // Sources that leave the request on screen, silently or with a message.
  const staying = [
    ['cancelled file dialog', async () => { chooser = null; await page.click('text=Choose QR Image…'); }, ['', false]],
    ['empty clipboard', async () => { clipboard = ''; await page.click('text=Paste QR · Ctrl V'); }, ['', false]],
    ['failed file dialog', async () => { chooser = new CommandError('Could not read the image.'); await page.click('text=Choose QR Image…'); },
      ['Could not read the image.', true]],
    ['failed clipboard', async () => { clipboard = new CommandError('Clipboard is empty.'); await page.keyboard.press('Control+V'); },
      ['Clipboard is empty.', true]],
    ['dropped other text', async () => { assert.deepEqual(await dropOnZone(page, { text: 'hello' }), { marked: true, after: false }); },
      ['Drop a QR image file or pairing payload.', true]],
    ['dropped image without a code', async () => { await dropOnZone(page, { file: { bytes: [7], name: 'cat.jpg', type: 'image/jpeg' } }); },
      ['No Tarnixleaf pairing QR code detected in cat.jpg.', true]],
    ['pasted image without a code', async () => { await pasteInto(page, { file: { bytes: [7], name: 'x.png', type: 'image/png' } }); },
      ['Clipboard image does not contain a pairing QR code.', true]],
  ];
  for (const [name, act, expected] of staying) {
    await show();
    await settle(native);
    // The new request cancelled the one before it.
    await native.waitForCall('dialog_reply', id - 1);
    const before = replies(native).length;
    await act();
    await page.waitForFunction((e) => document.querySelector('[data-app-dialog] .dialog-status')?.textContent === e, expected[0]);
    await settle(native);
    assert.equal(replies(native).length, before, name);
    assert.deepEqual(await pairingStatus(page), expected, name);
    assert.equal((await state(page)).heading, 'Import Pairing QR Code', name);
  }
  // Other pastes are left to the page.
  assert.equal(await pasteInto(page, { text: 'just words' }), false);
  // A late file dialog result after Esc answers nothing.
  const late = hold();
  native.handlers.pairing_choose_qr_image = () => late.promise;
  await page.click('text=Choose QR Image…');
  await native.waitForCall('pairing_choose_qr_image', 4);
  await page.keyboard.press('Escape');
  await settle(native);
  await native.waitForCall('dialog_reply', id);
  const count = replies(native).length;
  late.release(PAIRING);
  await settle(native);
  assert.equal(replies(native).length, count);
  assert.deepEqual(replies(native).at(-1).response, { kind: 'cancelled' });
  // The paste listener went with the request.
  assert.equal(await pasteInto(page, { text: PAIRING }), false);
  assertQuiet(native);
  await native.close();
});

test('pairing import: camera scan, frames, errors, detection and clean-up', async () => {
  let start = null;
  const native = await open({ handlers: { pairing_camera_start: () => start, pairing_camera_stop: () => null } });
  const page = native.page;
  const camera = () => page.evaluate(() => {
    const d = document.querySelector('[data-app-dialog]');
    const img = d.querySelector('.dropzone img');
    return { button: [...d.querySelectorAll('button')].find((b) => /Camera/.test(b.textContent)).textContent,
      hint: !d.querySelector('.dropzone p').hidden, preview: !img.hidden, src: img.getAttribute('src'),
      status: d.querySelector('.dialog-status').textContent, error: d.querySelector('.dialog-status').classList.contains('is-error') };
  });
  const FRAME = 'data:image/jpeg;base64,/9j/';
  await send(native, 1, { kind: 'importPairingQr', cameraAvailable: true });
  await settle(native);
  for (const event of ['tarnix://camera-frame', 'tarnix://camera-detected', 'tarnix://camera-error']) {
    assert.ok(native.listens.includes(event), event);
  }
  // A frame before the scan starts is not shown.
  await native.deliver('tarnix://camera-frame', { dataUrl: FRAME });
  assert.equal((await camera()).preview, false);
  await page.click('text=Scan with Camera');
  await native.waitForCall('pairing_camera_start');
  await settle(native);
  assert.deepEqual(await camera(), { button: 'Stop Camera', hint: false, preview: false, src: null,
    status: 'Point the camera at your device’s pairing QR code…', error: false });
  await native.deliver('tarnix://camera-frame', { dataUrl: FRAME });
  assert.deepEqual(await camera(), { button: 'Stop Camera', hint: false, preview: true, src: FRAME,
    status: 'Point the camera at your device’s pairing QR code…', error: false });
  await native.deliver('tarnix://camera-error', '');
  assert.deepEqual(await camera(), { button: 'Scan with Camera', hint: true, preview: false, src: null, status: 'Camera unavailable.', error: true });
  // Start failing, then stopping by hand.
  start = new CommandError('No camera found.');
  await page.click('text=Scan with Camera');
  await page.waitForFunction(() => document.querySelector('[data-app-dialog] .dialog-status').textContent === 'No camera found.');
  assert.deepEqual(await camera(), { button: 'Scan with Camera', hint: true, preview: false, src: null, status: 'No camera found.', error: true });
  start = null;
  await page.click('text=Scan with Camera');
  await native.waitForCall('pairing_camera_start', 3);
  await page.click('text=Stop Camera');
  await native.waitForCall('pairing_camera_stop');
  assert.deepEqual(await camera(), { button: 'Scan with Camera', hint: true, preview: false, src: null, status: '', error: false });
  // A detection answers; the clean-up stops the camera and ends the subscriptions.
  const stops = native.named('pairing_camera_stop').length;
  await native.deliver('tarnix://camera-detected', PAIRING);
  assert.deepEqual(await lastReply(native, 1), { id: 1, response: { kind: 'text', value: PAIRING } });
  await native.waitForCall('pairing_camera_stop', stops + 1);
  // The clean-up ends the three camera subscriptions, the first ones ended.
  await native.waitForCall('plugin:event|unlisten', 3);
  const unlistened = native.named('plugin:event|unlisten').map((c) => c.args.event);
  for (const event of ['tarnix://camera-frame', 'tarnix://camera-detected', 'tarnix://camera-error']) {
    assert.ok(unlistened.includes(event), event);
  }
  // A late detection has nothing to answer.
  await native.deliver('tarnix://camera-detected', PAIRING);
  await settle(native);
  assert.equal(replies(native).length, 1);
  assertQuiet(native);
  await native.close();
});

test('pairing import and overview by keyboard: arrows skip the hidden camera button, Enter answers', async () => {
  const native = await open({ handlers: { pairing_paste_clipboard: () => PAIRING } });
  const page = native.page;
  const focused = () => page.evaluate(() => document.activeElement.textContent);
  await send(native, 1, { kind: 'importPairingQr', cameraAvailable: false });
  const seen = [await focused()];
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('ArrowRight');
    seen.push(await focused());
  }
  assert.deepEqual(seen, ['Choose QR Image…', 'Paste QR · Ctrl V', 'Cancel · Esc', 'Choose QR Image…']);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('[data-app-dialog]').open);
  assert.deepEqual(await lastReply(native, 1), { id: 1, response: { kind: 'text', value: PAIRING } });

  await send(native, 2, { ...S3_OVERVIEW, usage: null });
  // Backwards from the first action through the relay card.
  const order = [];
  for (let i = 0; i < 4; i++) {
    order.push(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent));
    await page.keyboard.press('Shift+Tab');
  }
  assert.deepEqual(order, ['Edit S3 / R2…', 'Apply · Ctrl S', 'instant-sync-url', 'instant-sync-toggle']);
  await page.keyboard.press('Escape');
  assert.deepEqual(await lastReply(native, 2), { id: 2, response: { kind: 'cancelled' } });
  assertQuiet(native);
  await native.close();
});

test('pairing PIN: a previous error, failure and the value as typed', async () => {
  const native = await open({ handlers: { dialog_validate_pairing_pin: ({ pin }) => (pin === '000 000' ? new CommandError('Incorrect pairing PIN.') : null) } });
  const page = native.page;
  await send(native, 1, { kind: 'enterPairingPin', errorMessage: 'Incorrect pairing PIN. 2 attempts left.' });
  const input = () => page.evaluate(() => {
    const i = document.getElementById('pairing-pin-input');
    const e = document.getElementById('pairing-pin-error');
    return { invalid: i.getAttribute('aria-invalid'), describedBy: i.getAttribute('aria-describedby'), error: e.hidden ? '' : e.textContent,
      type: i.type, mode: i.inputMode, autocomplete: i.autocomplete, placeholder: i.placeholder, sensitive: i.hasAttribute('data-sensitive-input') };
  });
  assert.deepEqual(await input(), { invalid: 'true', describedBy: 'pairing-pin-error', error: 'Incorrect pairing PIN. 2 attempts left.',
    type: 'text', mode: 'numeric', autocomplete: 'one-time-code', placeholder: '6-digit pairing PIN (e.g. 482 913)', sensitive: true });
  await page.keyboard.type('000 000');
  assert.equal((await input()).error, '');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('pairing-pin-error').textContent === 'Incorrect pairing PIN.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pairing-pin-input');
  assert.equal(await page.isDisabled('text=Unlock · Enter'), false);
  await page.fill('#pairing-pin-input', ' 123 456 ');
  const kept = await page.evaluateHandle(() => document.getElementById('pairing-pin-input'));
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('[data-app-dialog]').open);
  assert.deepEqual(native.named('dialog_validate_pairing_pin').map((c) => c.args.pin), ['000 000', ' 123 456 ']);
  assert.deepEqual(await lastReply(native, 1), { id: 1, response: { kind: 'text', value: ' 123 456 ' } });
  assert.equal(await kept.evaluate((i) => i.value), '');
  assertQuiet(native);
  await native.close();
});

test('the S3 form, the pairing import and the overview fit the window at both sizes without jumps', async () => {
  for (const viewport of [{ width: 960, height: 650 }, { width: 620, height: 430 }]) {
    const native = await open({ viewport, handlers: { sync_test_s3_connection: () => new CommandError('The request signature we calculated does not match the signature you provided.'),
      pairing_choose_qr_image: () => new CommandError('Could not read the image file.') } });
    const page = native.page;
    const box = () => page.evaluate(() => {
      const d = document.querySelector('[data-app-dialog]');
      const r = d.getBoundingClientRect();
      const actions = d.querySelector('.dialog-actions').getBoundingClientRect();
      return { top: r.top, left: r.left, bottom: r.bottom, right: r.right, height: r.height, actionsTop: actions.top,
        overflowX: d.scrollWidth > d.clientWidth, innerWidth, innerHeight };
    });
    const inside = (b, what) => {
      assert.ok(b.top >= 0 && b.left >= 0 && b.bottom <= b.innerHeight && b.right <= b.innerWidth, `${what} ${JSON.stringify(b)}`);
      assert.equal(b.overflowX, false, what);
    };
    const size = `${viewport.width}x${viewport.height}`;

    await send(native, 1, { kind: 'configureS3', initialConfig: null, hasSavedSecret: false });
    inside(await box(), 's3');
    await screenshot(page, `sync-dialog-s3-setup-${size}.png`);
    await page.fill('#s3-endpoint', 'https://acct.r2.cloudflarestorage.com');
    await page.fill('#s3-bucket', 'vault');
    await page.fill('#s3-access-key', 'AK');
    await page.fill('#s3-secret-key', 'SK');
    const before = await box();
    await page.click('text=Test Connection');
    await page.waitForFunction(() => document.querySelector('[data-app-dialog] .dialog-status').classList.contains('is-error'));
    const after = await box();
    inside(after, 's3 after test');
    assert.equal(after.height, before.height, 's3 height');
    await page.keyboard.press('Escape');

    await send(native, 2, { kind: 'importPairingQr', cameraAvailable: false });
    inside(await box(), 'pairing');
    await screenshot(page, `sync-dialog-pairing-import-${size}.png`);
    const quiet = await box();
    await page.click('text=Choose QR Image…');
    await page.waitForFunction(() => document.querySelector('[data-app-dialog] .dialog-status').textContent !== '');
    const failed = await box();
    assert.equal(failed.height, quiet.height, 'pairing height');
    assert.equal(failed.actionsTop, quiet.actionsTop, 'pairing buttons stay');
    await page.keyboard.press('Escape');

    await send(native, 3, S3_OVERVIEW);
    inside(await box(), 'overview');
    await screenshot(page, `sync-dialog-overview-${size}.png`);
    // Everything in the dialog can be scrolled to and read.
    const unreachable = await page.evaluate(() => {
      const d = document.querySelector('[data-app-dialog]');
      const bad = [];
      for (const node of d.querySelectorAll('button, input, p, strong')) {
        if (node.closest('[hidden]') || node.getClientRects().length === 0) continue;
        node.scrollIntoView({ block: 'nearest' });
        const r = node.getBoundingClientRect();
        const dr = d.getBoundingClientRect();
        if (r.width === 0 || r.top < dr.top - 1 || r.bottom > dr.bottom + 1) bad.push(node.textContent || node.id);
      }
      return bad;
    });
    assert.deepEqual(unreachable, [], size);
    await page.keyboard.press('Escape');
    assertQuiet(native);
    await native.close();
  }
});
