// The settings window page: layouts, PIN cards, confirmation, sync cards,
// refresh to the requested section, and scrubbing on blur.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, openNotebook, assertQuiet, CommandError, screenshot } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const mainState = (extra = {}) => ({
  mode: 'main', initialTab: 'security', isMacos: false, vaultIdShort: '6F1C2A9E', fingerprint: 'AB12 CD34',
  hasSealedRecovery: true, decoyEnabled: true, biometricAvailable: true, biometricTarget: 'main',
  macAllowPasswordFallback: false, isS3: true, bucket: 'notes', prefix: 'me', endpoint: 'http://127.0.0.1:9000',
  syncStatusMessage: 'Synced just now', usage: { title: '950 bytes of 1 KB used', breakdown: 'b', warning: 'Warning!', fraction: 0.951, severity: 'error' },
  instantSync: { enabled: true, customUrl: '', defaultUrl: 'wss://relay.example.invalid', invalidUrl: null, statusText: 'Connected' },
  ...extra,
});

const open = (state, handlers = {}, viewport = { width: 640, height: 600 }) => {
  let current = state;
  return openNotebook(browser, {
    document: 'settings.html',
    clock: false,
    viewport,
    handlers: { settings_get_state: () => (typeof current === 'function' ? current() : current), ...handlers },
  }).then((native) => Object.assign(native, { setState: (s) => { current = s; } }));
};
const focusedId = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent);

test('security section: change PIN rules, decoy delete confirmation, Esc closes', async () => {
  const native = await open(mainState(), {
    settings_change_pin: () => new CommandError('Incorrect PIN.'),
    settings_delete_decoy: () => mainState({ decoyEnabled: false }),
  });
  const page = native.page;
  await page.waitForSelector('#change-pin-current');
  assert.equal(await focusedId(page), 'change-pin-current');
  assert.deepEqual(await page.$$eval('.settings-card h2', (l) => l.map((h) => h.textContent)),
    ['Main Vault PIN', 'Decoy Vault', 'Biometric Unlock', 'Recovery Key', 'Import Notes']);
  // What quick unlock guards against here, in the README's words.
  const quickUnlockScope = 'On Linux, Biometric Unlock guards against a person at an unlocked keyboard, not against other programs running as you: they can read the login keyring.';
  assert.equal(await page.textContent('.settings-card:has(#settings-bio-main) .dialog-subtitle'), quickUnlockScope);
  const readme = readFileSync(new URL('../../../README.md', import.meta.url), 'utf8').replace(/\s+/g, ' ');
  assert.ok(readme.includes(quickUnlockScope));
  await screenshot(page, 'settings-security.png');
  await page.fill('#change-pin-current', '123');
  await page.click('text=Change Main PIN · Enter');
  assert.equal(await page.textContent('#change-pin-err'), 'Enter your current 4–16 digit PIN.');
  assert.equal(native.named('settings_change_pin').length, 0);
  await page.fill('#change-pin-current', '1234');
  await page.fill('#change-pin-new', '5678');
  await page.fill('#change-pin-confirm', '5678');
  await page.click('text=Change Main PIN · Enter');
  await page.waitForFunction(() => document.querySelector('#change-pin-err').textContent === 'Incorrect PIN.');
  for (const id of ['change-pin-current', 'change-pin-new', 'change-pin-confirm']) assert.equal(await page.inputValue(`#${id}`), '');

  await page.focus('text=Delete Decoy Vault…');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#settings-confirm-title'), 'Delete decoy vault?');
  assert.equal(await focusedId(page), 'Cancel · Esc');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelector('[data-settings-confirm]').open), false);
  assert.equal(await focusedId(page), 'Delete Decoy Vault…');
  assert.equal(native.named('settings_close').length, 0);
  await page.click('text=Delete Decoy Vault…');
  await page.click('[data-settings-confirm] button.btn-danger');
  await page.waitForSelector('#enable-decoy-pin');
  assert.equal(native.named('settings_delete_decoy').length, 1);

  await page.fill('#enable-decoy-pin', '2468');
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.equal(await page.inputValue('#enable-decoy-pin'), '');
  await page.keyboard.press('Escape');
  await native.waitForCall('settings_close');
  assertQuiet(native);
  await native.close();
});

test('decoy layout shows only the PIN and import cards', async () => {
  const native = await open({ mode: 'decoy', isMacos: false }, { settings_import_evernote: () => 1 });
  const page = native.page;
  await page.waitForSelector('#change-pin-current');
  assert.deepEqual(await page.$$eval('.settings-card h2', (l) => l.map((h) => h.textContent)), ['Change PIN', 'Import Notes']);
  assert.equal(await page.$('[role=tablist]'), null);
  assert.ok(await page.$('text=Save PIN · Enter'));
  await page.click('text=Import Evernote Export…');
  await page.waitForSelector('text=Imported 1 note.');
  assertQuiet(native);
  await native.close();
});

test('sync section, usage bar and refresh to the requested section', async () => {
  const native = await open(mainState());
  const page = native.page;
  await page.waitForSelector('#change-pin-current');
  native.setState(mainState({ initialTab: 'sync' }));
  await native.deliver('tarnix://settings-refresh', { sectionRequested: true });
  await page.waitForSelector('.usage-bar');
  assert.equal(await focusedId(page), 'Configure S3 / R2…');
  assert.equal(await page.$eval('.usage-bar-fill', (e) => e.style.width), '95%');
  assert.ok(await page.$eval('.usage-bar-fill', (e) => e.classList.contains('is-error')));
  assert.equal(await page.inputValue('#settings-instant-url'), '');
  await screenshot(page, 'settings-sync.png');
  await page.focus('[data-tab="sync"]');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await focusedId(page), 'Security & PINs');
  assertQuiet(native);
  await native.close();
});

test('a refresh keeps the chosen section and typed fields; only a request from the menu switches', async () => {
  const native = await open(mainState());
  const page = native.page;
  await page.waitForSelector('#change-pin-current');
  const refreshes = () => native.named('settings_get_state').length;
  const refresh = async (state, payload = null) => {
    const before = refreshes();
    native.setState(state);
    await native.deliver('tarnix://settings-refresh', payload);
    await native.waitForCall('settings_get_state', before + 1);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  };
  const shown = () => page.evaluate(() => ({
    tab: document.querySelector('[role=tab][aria-selected=true]')?.dataset.tab,
    focus: document.activeElement?.id,
    caret: document.activeElement?.selectionStart,
    status: document.querySelector('.settings-card .dialog-status')?.textContent,
  }));

  // Half a new PIN typed on the security section, the caret inside it.
  await page.click('#change-pin-new');
  await page.keyboard.type('246');
  await page.keyboard.press('ArrowLeft');
  await refresh(mainState({ syncStatusMessage: 'S3 / R2 sync up to date' }));
  assert.equal(await page.inputValue('#change-pin-new'), '246');
  assert.deepEqual(await shown(), { tab: 'security', focus: 'change-pin-new', caret: 2, status: '' });

  // Sync chosen by click, a relay address half typed; a run ends.
  await page.click('[data-tab="sync"]');
  await page.click('#settings-instant-url');
  await page.keyboard.type('wss://rel');
  await refresh(mainState({ syncStatusMessage: 'Local changes saved to S3 / R2' }));
  assert.equal(await page.inputValue('#settings-instant-url'), 'wss://rel');
  assert.deepEqual(await shown(), { tab: 'sync', focus: 'settings-instant-url', caret: 9, status: 'Local changes saved to S3 / R2' });
  await screenshot(page, 'settings-refreshed-sync.png');

  // "Recovery Key…" from the menu: the section it asks for, its first field.
  await refresh(mainState({ syncStatusMessage: 'Local changes saved to S3 / R2' }), { sectionRequested: true });
  assert.deepEqual(await shown(), { tab: 'security', focus: 'change-pin-current', caret: 0, status: '' });
  // "Sync Settings…" asked twice: the second request still switches back.
  await refresh(mainState({ initialTab: 'sync' }), { sectionRequested: true });
  assert.equal((await shown()).tab, 'sync');
  await page.click('[data-tab="security"]');
  await refresh(mainState({ initialTab: 'sync' }), { sectionRequested: true });
  assert.equal((await shown()).tab, 'sync');
  assertQuiet(native);
  await native.close();
});

test('a failed load shows the unavailable card; both layouts fit the minimum size', async () => {
  const failing = await open(() => new CommandError('Vault is locked.'));
  await failing.page.waitForSelector('text=Settings unavailable');
  assert.ok(await failing.page.$('text=Vault is locked.'));
  await failing.close();
  const small = await open(mainState({ initialTab: 'sync' }), {}, { width: 520, height: 440 });
  await small.page.waitForSelector('.usage-bar');
  const fits = await small.page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth + 1);
  assert.ok(fits);
  await screenshot(small.page, 'settings-minimum.png');
  await small.close();
});

// Scrolls the document by wheel and by keyboard and checks that it offers a
// scrollbar whenever the content is taller than the window; answers whether
// each part was seen.
const reachEverything = async (page, parts) => {
  const seen = (selector) => page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return r.top >= -1 && r.bottom <= innerHeight + 1;
  }, selector);
  const tall = await page.evaluate(() => document.scrollingElement.scrollHeight > innerHeight + 1);
  // Headless Chromium hides scrollbars; the window shows one when the
  // document's overflow (carried to the viewport from the body) allows it.
  const scrollbar = await page.evaluate(() => ['auto', 'scroll'].includes(getComputedStyle(document.body).overflowY));
  const result = { tall, scrollbar: !tall || scrollbar, wheel: [], keys: [] };
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  for (const selector of parts) {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.mouse.move(20, 20);
    for (let still = 0; still < 3 && !(await seen(selector));) {
      const before = await page.evaluate(() => scrollY);
      await page.mouse.wheel(0, 120);
      await frames();
      still = (await page.evaluate(() => scrollY)) === before ? still + 1 : 0;
    }
    result.wheel.push(await seen(selector));
  }
  await page.evaluate(() => { window.scrollTo(0, 0); document.activeElement?.blur(); });
  await page.keyboard.press('End');
  for (let still = 0; still < 3 && !(await seen(parts.at(-1)));) {
    const before = await page.evaluate(() => scrollY);
    await frames();
    still = (await page.evaluate(() => scrollY)) === before ? still + 1 : 0;
  }
  result.keys.push(await seen(parts.at(-1)));
  return result;
};

test('every section scrolls into view by wheel, scrollbar and keyboard at the window sizes', async () => {
  const layouts = [
    [mainState(), '#change-pin-current', { width: 520, height: 440 }],
    [mainState(), '#change-pin-current', { width: 640, height: 600 }],
    [mainState({ initialTab: 'sync' }), '.usage-bar', { width: 520, height: 440 }],
    [{ mode: 'decoy', isMacos: false }, '#change-pin-current', { width: 520, height: 440 }],
  ];
  for (const [state, ready, viewport] of layouts) {
    const native = await open(state, {}, viewport);
    const page = native.page;
    await page.waitForSelector(ready);
    const parts = await page.$$eval('.settings-card', (l) => l.map((card) => {
      card.dataset.part = card.querySelector('h2')?.textContent ?? '';
      return `.settings-card[data-part="${card.dataset.part}"]`;
    }));
    assert.ok(parts.length >= 2);
    const reached = await reachEverything(page, parts);
    const label = `${state.mode} ${state.initialTab ?? ''} ${viewport.width}x${viewport.height}`;
    assert.deepEqual(reached, { tall: reached.tall, scrollbar: true, wheel: parts.map(() => true), keys: [true] }, label);
    if (viewport.height === 440 && state.mode === 'main') {
      assert.ok(reached.tall, label);
      await screenshot(page, `settings-scrolled-${state.initialTab}.png`);
    }
    await native.close();
  }
  // The notebook window keeps its own panes: its document never scrolls.
  const notebookPage = await openNotebook(browser, { viewport: { width: 620, height: 430 } });
  assert.deepEqual(await notebookPage.page.evaluate(() => [getComputedStyle(document.body).overflow,
    document.scrollingElement.scrollHeight <= innerHeight]), ['hidden', true]);
  await notebookPage.close();
});
