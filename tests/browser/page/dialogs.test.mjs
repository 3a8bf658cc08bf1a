// The dialog layer of the notebook window: one answer per request, focus,
// scrubbing, and the unlock and set-up kinds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openNotebook, assertQuiet, notebook, note, CommandError, hold, screenshot } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const open = (options = {}) => openNotebook(browser, { bootstrap: notebook([note({ title: 'First' })]), clock: false, ...options });
const replies = (native) => native.named('dialog_reply').map((c) => c.args);
const send = (native, id, request) => native.deliver('tarnix://dialog', { id, request });
const state = (page) => page.evaluate(() => {
  const d = document.querySelector('[data-app-dialog]');
  return {
    open: d.open,
    empty: d.childElementCount === 0,
    heading: d.querySelector('#app-dialog-title')?.textContent ?? null,
    focused: document.activeElement?.id || document.activeElement?.textContent || document.activeElement?.tagName,
    buttons: [...d.querySelectorAll('button')].map((b) => b.textContent),
  };
});
const settle = async (native) => {
  await native.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  await native.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
};
// Settles, then waits for the n-th reply: replies reach the harness after the page sends them.
const replied = async (native, n = 1) => {
  await settle(native);
  await native.waitForCall('dialog_reply', n);
};

test('each kind renders its heading, buttons and focus', async () => {
  const native = await open();
  const cases = [
    [{ kind: 'notice', title: 'Saved', message: 'All good', isError: false }, 'Saved', ['OK'], 'OK'],
    [{ kind: 'setupVault', hasLegacyNotes: true }, 'Set up the encrypted Notebook vault',
      ['Encrypt Existing Notes', 'Cancel · Esc'], 'Cancel · Esc'],
    [{ kind: 'setupVault', hasLegacyNotes: false }, 'Set up the encrypted Notebook vault',
      ['Create Vault', 'Import Vault from File…', 'Join Sync…', 'Cancel · Esc'], 'Create Vault'],
    [{ kind: 'login', biometricAvailable: true, isMacos: false }, 'Unlock Tarnixleaf',
      ['Biometric Unlock', 'Recovery Code…', 'Cancel · Esc', 'Unlock · Enter'], 'login-pin-input'],
    [{ kind: 'login', biometricAvailable: false, isMacos: false }, 'Unlock Tarnixleaf',
      ['Recovery Code…', 'Cancel · Esc', 'Unlock · Enter'], 'login-pin-input'],
    [{ kind: 'setupMainPin', isLegacyUpgrade: true }, 'Set a Vault PIN', ['Cancel · Esc', 'Save PIN · Enter'], 'setup-main-pin'],
    [{ kind: 'setupMainPin', isLegacyUpgrade: false }, 'Protect Your Vault with a PIN', ['Cancel · Esc', 'Save PIN · Enter'], 'setup-main-pin'],
    [{ kind: 'setupDecoyVault' }, 'Optional: Add a Decoy Vault', ['Skip for Now · Esc', 'Enable Decoy Vault · Enter'], 'setup-decoy-pin'],
    [{ kind: 'setupBiometricTarget', hasDecoy: false, isMacos: false }, 'Biometric Unlock', ['Not Now · Esc', 'Continue · Enter'], 'bio-target-main'],
    [{ kind: 'recoveryEntry', title: 'Unlock imported vault', subtitle: 'Enter the 12 recovery words.', actionTitle: 'Unlock', verifyOnly: false },
      'Unlock imported vault', ['Cancel · Esc', 'Unlock · Enter'], 'recovery-phrase-input'],
    [{ kind: 'confirmReplaceVault', restoringPrevious: true, openFingerprint: 'A', incomingFingerprint: 'B' },
      'Restore the previous vault?', ['Cancel · Esc', 'Restore Vault'], 'Cancel · Esc'],
  ];
  let id = 1;
  for (const [request, heading, buttons, focused] of cases) {
    await send(native, id, request);
    const s = await state(native.page);
    assert.equal(s.heading, heading, request.kind);
    assert.deepEqual(s.buttons, buttons, request.kind);
    assert.equal(s.focused, focused, request.kind);
    await screenshot(native.page, `dialog-${id}-${request.kind}.png`);
    id++;
  }
  // Every shown request but the last was cancelled by its successor.
  await replied(native, cases.length - 1);
  assert.deepEqual(replies(native).map((r) => r.id), [...Array(cases.length - 1).keys()].map((i) => i + 1));
  assert.ok(replies(native).every((r) => r.response.kind === 'cancelled'));
  assertQuiet(native);
  await native.close();
});

test('payloads without a numeric id or a request change nothing', async () => {
  const native = await open();
  for (const payload of [null, 5, { id: '1', request: { kind: 'notice' } }, { id: 1 }, { request: { kind: 'notice' } }]) {
    await native.deliver('tarnix://dialog', payload);
  }
  assert.equal((await state(native.page)).open, false);
  await send(native, 9, { kind: 'mystery' });
  let s = await state(native.page);
  assert.ok(s.open && s.empty);
  await native.page.keyboard.press('Escape');
  await replied(native);
  assert.deepEqual(replies(native), [{ id: 9, response: { kind: 'cancelled' } }]);
  s = await state(native.page);
  assert.ok(!s.open && s.empty);
  assertQuiet(native);
  await native.close();
});

test('login: local rule, trimmed PIN, failures and late results', async () => {
  const pending = [];
  const native = await open({
    handlers: {
      dialog_login_pin: ({ pin }) => {
        const held = hold();
        pending.push({ pin, held });
        return held.promise;
      },
    },
  });
  const before = await native.page.evaluate(() => document.activeElement?.outerHTML.slice(0, 40));
  await send(native, 1, { kind: 'login', biometricAvailable: false, isMacos: false });
  await native.page.fill('#login-pin-input', '12a4');
  await native.page.keyboard.press('Enter');
  assert.equal(await native.page.textContent('#login-pin-error'), 'PIN must be 4 to 16 digits (0–9).');
  assert.equal(await native.page.getAttribute('#login-pin-input', 'aria-invalid'), 'true');
  assert.equal(native.named('dialog_login_pin').length, 0);

  await native.page.fill('#login-pin-input', '  4321 ');
  await native.page.keyboard.press('Enter');
  await native.waitForCall('dialog_login_pin');
  assert.equal(pending[0].pin, '4321');
  // While the PIN is checked, Unlock is disabled and looks it.
  assert.deepEqual(await native.page.evaluate(() => {
    const unlock = [...document.querySelectorAll('[data-app-dialog] button')].find((b) => b.textContent.startsWith('Unlock'));
    return { disabled: unlock.disabled, opacity: getComputedStyle(unlock).opacity };
  }), { disabled: true, opacity: '0.55' });
  pending[0].held.release(new CommandError('Incorrect PIN.'));
  await native.page.waitForFunction(() => document.querySelector('#login-pin-error')?.textContent === 'Incorrect PIN.');
  assert.equal(await native.page.inputValue('#login-pin-input'), '');

  // A check still running when Esc cancels never answers the newer request.
  await native.page.fill('#login-pin-input', '1111');
  await native.page.keyboard.press('Enter');
  await native.waitForCall('dialog_login_pin', 2);
  await send(native, 2, { kind: 'notice', title: 'Next', message: 'm' });
  pending[1].held.release(null);
  await replied(native);
  assert.deepEqual(replies(native), [{ id: 1, response: { kind: 'cancelled' } }]);
  assert.equal((await state(native.page)).heading, 'Next');
  await native.page.click('text=OK');
  await replied(native, 2);
  assert.deepEqual(replies(native)[1], { id: 2, response: { kind: 'confirmed', confirmed: true } });
  const after = await native.page.evaluate(() => document.activeElement?.outerHTML.slice(0, 40));
  assert.equal(after, before);

  await send(native, 3, { kind: 'login' });
  await native.page.fill('#login-pin-input', '2468');
  await native.page.keyboard.press('Enter');
  await native.waitForCall('dialog_login_pin', 3);
  pending[2].held.release(null);
  await native.page.waitForFunction(() => !document.querySelector('[data-app-dialog]').open);
  await replied(native, 3);
  assert.deepEqual(replies(native)[2], { id: 3, response: { kind: 'choice', action: 'pin_verified' } });
  assertQuiet(native);
  await native.close();
});

test('PIN set-up, decoy, biometric target, recovery entry and replace confirmation', async () => {
  const native = await open({
    handlers: {
      dialog_validate_pin_setup: ({ pin }) => (pin === '1234' ? new CommandError('Decoy PIN must be different from your main PIN.') : null),
      dialog_validate_recovery: ({ input }) => (input.includes('bad') ? new CommandError('Unknown word: bad') : null),
    },
  });
  const page = native.page;
  await send(native, 1, { kind: 'setupMainPin' });
  await page.fill('#setup-main-pin', '1234');
  await page.fill('#setup-main-pin-confirm', '1235');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#setup-main-pin-error'), 'PINs do not match.');
  assert.equal(await page.inputValue('#setup-main-pin-confirm'), '');
  assert.equal(await page.inputValue('#setup-main-pin'), '1234');
  await page.fill('#setup-main-pin-confirm', '1234');
  await page.keyboard.press('Enter');
  await replied(native);
  assert.deepEqual(replies(native)[0], { id: 1, response: { kind: 'text', value: '1234' } });

  await send(native, 2, { kind: 'setupDecoyVault' });
  await page.fill('#setup-decoy-pin', '1234');
  await page.fill('#setup-decoy-pin-confirm', '1234');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#setup-decoy-pin-error')?.textContent.startsWith('Decoy PIN must'));
  assert.equal(await page.inputValue('#setup-decoy-pin'), '1234');
  await page.click('text=Skip for Now · Esc');
  await replied(native, 2);
  assert.deepEqual(replies(native)[1], { id: 2, response: { kind: 'choice', action: 'skip' } });
  await send(native, 3, { kind: 'setupDecoyVault' });
  await page.keyboard.press('Escape');
  await replied(native, 3);
  assert.deepEqual(replies(native)[2], { id: 3, response: { kind: 'cancelled' } });

  await send(native, 4, { kind: 'setupBiometricTarget', hasDecoy: true, isMacos: false });
  // What quick unlock guards against here, in the README's words.
  assert.ok((await page.$$eval('[data-app-dialog] .dialog-subtitle', (l) => l.map((p) => p.textContent))).includes(
    'On Linux, Biometric Unlock guards against a person at an unlocked keyboard, not against other programs running as you: they can read the login keyring.'));
  assert.deepEqual(await page.$$eval('input[name="biometric-target"]', (l) => l.map((x) => x.value)), ['main', 'decoy', 'none']);
  assert.equal(await page.$('#bio-mac-password-fallback'), null);
  await page.click('#bio-target-decoy');
  await page.click('text=Continue · Enter');
  await replied(native, 4);
  assert.deepEqual(replies(native)[3], { id: 4, response: { kind: 'biometricConfig', target: 'decoy', allowPasswordFallback: false } });

  await send(native, 5, { kind: 'recoveryEntry', title: 'T', subtitle: 'S', actionTitle: 'Verify' });
  await page.type('#recovery-phrase-input', ' bad word');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#recovery-phrase-error')?.textContent === 'Unknown word: bad');
  await page.fill('#recovery-phrase-input', ' one two');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('three ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('[data-app-dialog]').open);
  await replied(native, 5);
  assert.deepEqual(replies(native)[4], { id: 5, response: { kind: 'text', value: ' one two\nthree ' } });

  await send(native, 6, { kind: 'confirmReplaceVault', restoringPrevious: false, openFingerprint: 'AAAA',
    incomingFingerprint: 'BBBB', hasPreviousVault: true, keepsSync: true, hadSync: true });
  const body = await page.textContent('.dialog-subtitle');
  assert.deepEqual(body.split('\n'), ['Open vault fingerprint: AAAA', 'Imported vault fingerprint: BBBB', '',
    'The open vault is kept on this device as the previous vault. Use File → Restore Previous Vault… to switch back. This replaces the previous vault kept from an earlier import.',
    '', 'S3 / R2 sync stays connected and merges this vault’s notes with the synced history.']);
  assert.equal((await state(page)).focused, 'Cancel · Esc');
  await page.keyboard.press('ArrowRight');
  assert.equal((await state(page)).focused, 'Replace Vault');
  await page.keyboard.press('ArrowRight');
  assert.equal((await state(page)).focused, 'Cancel · Esc');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Enter');
  await replied(native, 6);
  assert.deepEqual(replies(native)[5], { id: 6, response: { kind: 'confirmed', confirmed: true } });
  assertQuiet(native);
  await native.close();
});

test('random interleavings send exactly one reply per id and leave no value behind', async () => {
  const native = await open({ handlers: { dialog_login_pin: () => new Promise((r) => setTimeout(() => r(null), 5)) } });
  const page = native.page;
  let seed = 12345;
  const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const kinds = [{ kind: 'login' }, { kind: 'notice', title: 't', message: 'm' }, { kind: 'setupMainPin' },
    { kind: 'recoveryEntry', title: 't', subtitle: 's', actionTitle: 'Go' }, { kind: 'setupVault' }];
  let id = 0;
  for (let step = 0; step < 80; step++) {
    const action = rand(4);
    if (action === 0 || id === 0) {
      await send(native, ++id, kinds[rand(kinds.length)]);
      for (const input of await page.$$('[data-app-dialog] input[type=password], [data-app-dialog] textarea')) {
        await input.fill('1234');
      }
    } else if (action === 1) {
      await page.keyboard.press('Escape');
    } else if (action === 2) {
      const buttons = await page.$$('[data-app-dialog] button');
      if (buttons.length) await buttons[rand(buttons.length)].click({ force: true }).catch(() => {});
    } else {
      await page.keyboard.press('Enter');
    }
    const leftovers = await page.$$eval('[data-app-dialog] input[type=password], [data-app-dialog] [data-sensitive-input]',
      (l) => l.length);
    const open = await page.evaluate(() => document.querySelector('[data-app-dialog]').open);
    if (!open) assert.equal(leftovers, 0);
  }
  await page.keyboard.press('Escape');
  // A PIN check still under way answers when its handler does.
  await native.waitForCall('dialog_reply', id);
  await settle(native);
  const ids = replies(native).map((r) => r.id);
  assert.equal(new Set(ids).size, ids.length, 'one reply per id');
  assert.deepEqual([...ids].sort((a, b) => a - b), [...Array(id).keys()].map((i) => i + 1));
  assertQuiet(native);
  await native.close();
});
