// The security-details window page: the three views, the spot check, the
// countdown on the page clock, copying and finishing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openNotebook, assertQuiet, CommandError, hold, screenshot } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const WORDS = ['abandon', 'ability', 'able', 'about', 'above', 'absent', 'absorb', 'abstract', 'absurd', 'abuse', 'access', 'accident'];
const QR = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==';
const saveView = { kind: 'saveRecovery', words: WORDS, fingerprint: 'AB12-CD34', qrDataUrl: QR, spotPositions: [2, 7] };
const revealView = (extra = {}) => ({ kind: 'revealRecovery', words: WORDS, legacyCode: null, fingerprint: 'AB12', qrDataUrl: QR,
  autoHideSeconds: 60, ...extra });
const pairingView = (extra = {}) => ({ kind: 'pairingQr', isFullMode: true, qrDataUrl: QR, formattedPin: null, autoHideSeconds: 60,
  errorMessage: null, ...extra });

const open = (view, handlers = {}, options = {}) => openNotebook(browser, {
  document: 'sensitive.html',
  viewport: { width: 490, height: 520 },
  ...options,
  handlers: { sensitive_get_state: () => view, sensitive_copy_secret: () => 'Copied to clipboard — clears automatically in 60s.', ...handlers },
});
const text = (page, id) => page.textContent(`#${id}`);
const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent);
const finishes = (native) => native.named('sensitive_finish').map((c) => c.args.verified);
const waitFinish = (native, n = 1) => native.waitForCall('sensitive_finish', n);

test('save view: words, spot check with a wrong word, Esc back, passed check finishes verified', async () => {
  const native = await open(saveView, {
    sensitive_verify_spot_check: ({ word1, word2 }) => ({
      ok: word1.trim().toLowerCase() === 'able' && word2.trim().toLowerCase() === 'abstract',
      failedIndex: word1.trim().toLowerCase() !== 'able' ? 0 : word2.trim().toLowerCase() !== 'abstract' ? 1 : null,
    }),
  });
  const page = native.page;
  await page.waitForSelector('.word-grid');
  assert.equal(await text(page, 'sensitive-title'), 'Save Your Recovery Phrase');
  assert.equal(await page.$$eval('.word-cell', (l) => l.length), 12);
  assert.equal(await page.textContent('.word-cell:first-child .word-index'), ' 1.');
  assert.equal(await text(page, 'sensitive-fingerprint'), 'Key fingerprint: AB12-CD34');
  assert.equal(await focused(page), 'Continue · Enter');
  await screenshot(page, 'sensitive-save-words.png');
  await page.click('text=Show QR');
  assert.ok(await page.$('.qr-frame--compact img[alt="Recovery key QR code"]'));
  await page.click('text=Show Words');
  await page.click('text=Continue · Enter');
  assert.equal(await text(page, 'sensitive-subtitle'), 'Enter word #3 and word #8 from the phrase you just saved.');
  assert.equal(await focused(page), 'spot-word-1');
  await page.fill('#spot-word-1', 'wrong');
  await page.fill('#spot-word-2', 'abstract');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('#spot-error-1').hidden);
  assert.equal(await text(page, 'spot-error-1'), 'Word #3 does not match. Check your saved phrase.');
  assert.ok(await page.$eval('#spot-error-2', (e) => e.hidden));
  await page.keyboard.type('x');
  assert.ok(await page.$eval('#spot-error-1', (e) => e.hidden));
  await screenshot(page, 'sensitive-save-check.png');
  await page.keyboard.press('Escape');
  assert.equal(await text(page, 'sensitive-title'), 'Save Your Recovery Phrase');
  assert.equal(finishes(native).length, 0);
  await page.click('text=Continue · Enter');
  assert.equal(await page.inputValue('#spot-word-1'), '');
  await page.fill('#spot-word-1', '  ABLE ');
  await page.fill('#spot-word-2', 'Abstract\t');
  await page.keyboard.press('Enter');
  await waitFinish(native);
  assert.deepEqual(finishes(native), [true]);
  assertQuiet(native);
  await native.close();
});

test('reveal view counts down on the page clock and finishes not verified at zero', async () => {
  const native = await open(revealView());
  const page = native.page;
  await page.waitForSelector('.word-grid');
  assert.equal(await text(page, 'sensitive-countdown'), 'Auto-closes in 60s');
  assert.equal(await focused(page), 'Close · Esc');
  await page.clock.runFor(1000);
  assert.equal(await text(page, 'sensitive-countdown'), 'Auto-closes in 59s');
  await page.click('text=Show QR');  // does not reset the count
  assert.equal(await text(page, 'sensitive-countdown'), 'Auto-closes in 59s');
  await page.clock.runFor(58000);
  assert.equal(finishes(native).length, 0);
  await page.clock.runFor(1000);
  await waitFinish(native);
  assert.deepEqual(finishes(native), [false]);
  assertQuiet(native);
  await native.close();
});

test('legacy reveal shows the code box, copies with Ctrl+C, and a failed finish closes the window', async () => {
  const native = await open(revealView({ words: null, legacyCode: 'LEGACY-1234' }), {
    sensitive_finish: () => new CommandError('No active sensitive session.'),
  }, {
    // The test browser refuses window.close() for a tab it opened itself; record the call.
    before: (page) => page.addInitScript(() => { window.close = () => { window.__closeCalls = (window.__closeCalls ?? 0) + 1; }; }),
  });
  const page = native.page;
  await page.waitForSelector('.legacy-secret-box');
  assert.equal(await page.textContent('.legacy-secret-box'), 'LEGACY-1234');
  await page.keyboard.press('Control+c');
  await native.waitForCall('sensitive_copy_secret');
  // The status follows the call's answer.
  await page.waitForFunction(() => document.getElementById('sensitive-status').textContent !== '', null,
    { timeout: 5000 });
  assert.equal(await text(page, 'sensitive-status'), 'Copied to clipboard — clears automatically in 60s.');
  assert.ok(await page.$eval('#sensitive-status', (e) => e.classList.contains('is-success')));
  await screenshot(page, 'sensitive-reveal-legacy.png');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__closeCalls === 1);
  assert.deepEqual(finishes(native), [false]);
  await native.close();
});

test('pairing view: mode switch, export pauses the countdown, PIN copy only after an export', async () => {
  let full = true;
  const exportHeld = [];
  const native = await open(pairingView(), {
    sensitive_toggle_pairing_mode: () => { full = !full; return pairingView({ isFullMode: full }); },
    sensitive_export_pairing_png: () => { const h = hold(); exportHeld.push(h); return h.promise; },
  });
  const page = native.page;
  await page.waitForSelector('.qr-frame img');
  assert.equal(await text(page, 'sensitive-title'), 'Scan to Pair Device');
  assert.equal(await focused(page), 'Switch to Sync Config Only (no vault key)');
  assert.equal(await page.$('.pin-box'), null);
  await page.keyboard.press('Control+c');  // no PIN yet: nothing copied
  assert.equal(native.named('sensitive_copy_secret').length, 0);
  await page.clock.runFor(5000);
  assert.match(await text(page, 'sensitive-subtitle'), /Auto-closes in 55s\.$/);

  await page.click('text=Export PIN-Protected PNG…');
  await native.waitForCall('sensitive_export_pairing_png');
  await page.clock.runFor(120000);  // paused while the save dialog is open
  assert.equal(finishes(native).length, 0);
  exportHeld[0].release(pairingView({ formattedPin: '123 456' }));
  await page.waitForSelector('.pin-value');
  assert.equal(await page.textContent('.pin-value'), '123 456');
  assert.equal(await text(page, 'sensitive-status'), 'Exported PIN-protected pairing QR PNG.');
  assert.match(await text(page, 'sensitive-subtitle'), /Auto-closes in 60s\.$/);
  await screenshot(page, 'sensitive-pairing-pin.png');
  await page.keyboard.press('Control+c');
  await native.waitForCall('sensitive_copy_secret');

  await page.click('text=Switch to Sync Config Only (no vault key)');
  await page.waitForFunction(() => document.querySelector('#sensitive-subtitle').textContent.startsWith('Sync Config Only'));
  await page.clock.runFor(120000);  // sync-only mode has no countdown
  assert.equal(finishes(native).length, 0);
  await page.click('text=Close · Esc');
  await waitFinish(native);
  assert.deepEqual(finishes(native), [false]);
  assertQuiet(native);
  await native.close();
});

test('no active display shows the native message', async () => {
  const native = await open(null, { sensitive_get_state: () => new CommandError('No active sensitive session.') });
  await native.page.waitForFunction(() => document.querySelector('#sensitive-status').textContent !== '');
  assert.equal(await text(native.page, 'sensitive-status'), 'No active sensitive session.');
  assertQuiet(native);
  await native.close();
});

test('the window stays usable at its minimum size', async () => {
  const native = await open(saveView, {}, { viewport: { width: 420, height: 380 } });
  const page = native.page;
  await page.waitForSelector('.word-grid');
  const fits = await page.evaluate(() => [...document.querySelectorAll('button')].every((b) => {
    const r = b.getBoundingClientRect();
    return r.right <= document.documentElement.clientWidth + 1 && r.width > 0;
  }));
  assert.ok(fits);
  await screenshot(page, 'sensitive-minimum.png');
  await native.close();
});

test('every part of each view scrolls into view by wheel and keyboard at the window sizes', async () => {
  const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const seen = (page, selector) => page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return r.top >= -1 && r.bottom <= innerHeight + 1;
  }, selector);
  const scrollUntil = async (page, selector, step) => {
    for (let still = 0; still < 3 && !(await seen(page, selector));) {
      const before = await page.evaluate(() => scrollY);
      await step();
      await frames(page);
      still = (await page.evaluate(() => scrollY)) === before ? still + 1 : 0;
    }
    return seen(page, selector);
  };
  const views = [
    [saveView, '.word-grid'],
    [revealView({ legacyCode: 'A1B2-C3D4-E5F6-G7H8-I9J0-K1L2-M3N4-O5P6-Q7R8-S9T0-U1V2-W3X4-Y5Z6-A7B8-C9D0-E1F2', words: null }), '.legacy-secret-box'],
    [pairingView(), '.qr-frame'],
    [pairingView({ isFullMode: false, formattedPin: '123 456' }), '.qr-frame'],
  ];
  for (const viewport of [{ width: 420, height: 380 }, { width: 490, height: 520 }]) {
    for (const [view, ready] of views) {
      const native = await open(view, {}, { viewport, clock: false });
      const page = native.page;
      await page.waitForSelector(ready);
      const parts = ['#sensitive-title', ready, '#sensitive-actions'];
      const label = `${view.kind} ${viewport.width}x${viewport.height}`;
      const wheel = [];
      for (const part of parts) {
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.mouse.move(20, 20);
        wheel.push(await scrollUntil(page, part, () => page.mouse.wheel(0, 120)));
      }
      await page.evaluate(() => { window.scrollTo(0, 0); document.activeElement?.blur(); });
      let pressed = false;
      const keys = await scrollUntil(page, '#sensitive-actions', async () => {
        if (!pressed) await page.keyboard.press('End');
        pressed = true;
      });
      const overflow = await page.evaluate(() => getComputedStyle(document.body).overflowY);
      assert.deepEqual({ wheel, keys, overflow }, { wheel: [true, true, true], keys: true, overflow: 'auto' }, label);
      if (viewport.height === 380) await screenshot(page, `sensitive-scrolled-${view.kind}-${view.isFullMode === false ? 'pin' : 'main'}.png`);
      await native.close();
    }
  }
});
