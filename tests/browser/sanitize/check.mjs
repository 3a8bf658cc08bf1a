// Loads every sanitized note body of a folder in headless Chromium and fails
// when any of them runs script, navigates or tries to reach the network.
// Usage: node check.mjs <folder>   (pages NNNN.html must stay quiet;
// control-*.html pages are unsanitized and must each be caught).
import { createRequire } from 'node:module';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(new URL('../../peers/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node check.mjs <folder>');
  process.exit(2);
}
const files = readdirSync(dir).filter((f) => f.endsWith('.html')).sort();
const origin = 'http://sanitize.test';
// Report-only: nothing is blocked, but every script run and every load other
// than inline images and styles raises a violation event the page reports.
const csp =
  "default-src 'none'; img-src data:; media-src data:; style-src 'unsafe-inline'; " +
  "script-src 'none'; script-src-attr 'none'; form-action 'none'; base-uri 'none'";

const userDataDir = mkdtempSync(join(tmpdir(), 'tarnix-chromium-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ],
});

const events = new Map(); // page url -> list of findings
const note = (url, what) => {
  const key = url.replace(origin + '/', '');
  if (!events.has(key)) events.set(key, []);
  events.get(key).push(what);
};

await context.exposeBinding('__tarnixHit', (source, ...args) => note(source.frame.url(), `script ran: ${args.join(' ')}`));
await context.exposeBinding('__tarnixCsp', (source, what) => note(source.frame.url(), `policy violation: ${what}`));
await context.addInitScript(() => {
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__tarnixCsp(`${e.effectiveDirective} ${e.blockedURI}`);
  });
});
await context.route('**/*', async (route) => {
  const url = route.request().url();
  const name = url.startsWith(origin + '/') ? url.slice(origin.length + 1) : null;
  if (name && files.includes(name) && route.request().isNavigationRequest() && route.request().frame().parentFrame() === null) {
    const body = readFileSync(join(dir, name));
    const page = Buffer.concat([
      Buffer.from('<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"><title>note</title></head><body>'),
      body,
      Buffer.from('</body></html>'),
    ]);
    await route.fulfill({
      status: 200,
      headers: { 'content-type': 'text/html; charset=utf-8', 'content-security-policy-report-only': csp },
      body: page,
    });
    return;
  }
  note(route.request().frame()?.url() ?? 'unknown', `request: ${url}`);
  await route.abort();
});

// A few pages, each loading one body after another; the hooks attribute what
// they see to the body the page is showing.
async function worker() {
  const page = await context.newPage();
  let url = 'about:blank';
  page.on('dialog', async (d) => {
    note(url, `dialog: ${d.type()} ${d.message()}`);
    await d.dismiss().catch(() => {});
  });
  page.on('console', (m) => note(url, `console: ${m.text()}`));
  page.on('pageerror', (e) => note(url, `page error: ${e.message}`));
  page.on('popup', (p) => note(url, `popup: ${p.url()}`));
  page.on('websocket', (w) => note(url, `websocket: ${w.url()}`));
  page.on('request', (r) => {
    if (r.url() !== url && !r.url().startsWith('data:')) note(url, `request: ${r.url()}`);
  });
  page.on('framenavigated', (f) => {
    if (f !== page.mainFrame()) note(url, `frame: ${f.url()}`);
    else if (f.url() !== url) note(url, `navigation: ${f.url()}`);
  });
  while (queue.length) {
    const name = queue.shift();
    url = `${origin}/${name}`;
    try {
      await page.goto(url, { waitUntil: 'load', timeout: 15000 });
      // Let error events, focus, toggles and timers fire.
      await page.waitForTimeout(100);
      // A control page must be caught before the page moves on: its refresh or
      // error handler can run well after the load on a busy machine, and the
      // next load (or closing the page) would cancel it unseen.
      const deadline = Date.now() + 15000;
      while (name.startsWith('control-') && !events.has(name) && Date.now() < deadline) {
        await page.waitForTimeout(50);
      }
    } catch (e) {
      note(url, `load failed: ${e.message.split('\n')[0]}`);
    }
  }
  await page.close();
}

const queue = [...files];
const started = Date.now();
await Promise.all(Array.from({ length: 4 }, worker));
console.log(`loaded ${files.length} pages in ${((Date.now() - started) / 1000).toFixed(1)} s`);
await context.close();
rmSync(userDataDir, { recursive: true, force: true });

let passed = 0;
let failed = 0;
for (const name of files) {
  const found = events.get(name) ?? [];
  const control = name.startsWith('control-');
  if (control ? found.length > 0 : found.length === 0) {
    passed++;
    continue;
  }
  failed++;
  if (control) {
    console.log(`FAIL ${name}: control page raised nothing; the detectors are not working`);
  } else {
    const input = name.replace(/\.html$/, '.input.txt');
    console.log(`FAIL ${name}: ${found.join('; ')}`);
    console.log(`  input:  ${readFileSync(join(dir, input), 'utf8').slice(0, 2000)}`);
    console.log(`  output: ${readFileSync(join(dir, name), 'utf8').slice(0, 2000)}`);
  }
}
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
