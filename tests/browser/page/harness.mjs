// Page harness: the real pages of ui/ in Chromium under the application's own
// content security policy, with a scripted native side behind the framework's
// real page-interface script. Any policy violation, page error or stray
// request fails the page's check.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, readdirSync, existsSync, statSync } from 'node:fs';
import { join } from 'node:path';

const require = createRequire(new URL('../../peers/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const sourceDir = process.env.TARNIX_SOURCE_DIR ?? new URL('../../..', import.meta.url).pathname;
const fixtures = process.env.TARNIX_PAGE_FIXTURES;
if (!fixtures) throw new Error('TARNIX_PAGE_FIXTURES must name the page_fixtures program');
export const artifactDir = process.env.TARNIX_ARTIFACT_DIR ?? join(sourceDir, 'build', 'artifacts');

export const APP_ORIGIN = 'http://tarnixleaf.localhost';
// The notebook page's modules are served from their folder, as the application does.
const DOCUMENTS = ['index.html', 'editor.js', 'dialogs.js', 'bridge.js', 'styles.css', 'settings.html',
  'settings.js', 'sensitive.html', 'sensitive.js', 'sync_dialogs.js',
  ...readdirSync(join(sourceDir, 'ui/notebook')).filter((name) => name.endsWith('.js')).map((name) => `notebook/${name}`)];
const TYPES = { html: 'text/html; charset=utf-8', js: 'text/javascript; charset=utf-8', css: 'text/css; charset=utf-8' };

// The policy, read from the application's own source so it cannot drift.
export function applicationPolicy() {
  const header = readFileSync(join(sourceDir, 'desktop/app/app_context.hpp'), 'utf8');
  const m = /kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+);/.exec(header);
  if (!m) throw new Error('content security policy not found in app_context.hpp');
  return [...m[1].matchAll(/"([^"]*)"/g)].map((x) => x[1]).join('');
}
const policyWithMedia = (mediaOrigin) =>
  applicationPolicy().replace('media-src tarnix-media: http://tarnix-media.localhost',
    `media-src tarnix-media: http://tarnix-media.localhost ${mediaOrigin}`);

export const pageInterface = (mediaBase) =>
  execFileSync(fixtures, mediaBase === null ? ['interface'] : ['interface', mediaBase], { encoding: 'utf8' });
export const hostileBodies = () => JSON.parse(execFileSync(fixtures, ['hostile'], { encoding: 'utf8', maxBuffer: 64 << 20 }));

// The media server of the application's loopback form: a token in the path,
// byte ranges and CORS, serving the test clip for every media id.
export async function startMediaServer() {
  const clip = readFileSync(join(sourceDir, 'tests/app/fixtures/clip.webm'));
  const token = 'harnesstoken0123456789abcdef';
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    res.setHeader('Access-Control-Allow-Origin', APP_ORIGIN);
    if (!req.url.startsWith(`/${token}/`)) {
      res.writeHead(404).end();
      return;
    }
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
    res.setHeader('Accept-Ranges', 'bytes');
    res.setHeader('Content-Type', 'video/webm');
    if (range) {
      const start = range[1] === '' ? clip.length - Number(range[2]) : Number(range[1]);
      const end = range[1] !== '' && range[2] !== '' ? Math.min(Number(range[2]), clip.length - 1) : clip.length - 1;
      res.writeHead(206, { 'Content-Range': `bytes ${start}-${end}/${clip.length}`, 'Content-Length': end - start + 1 });
      res.end(clip.subarray(start, end + 1));
      return;
    }
    res.writeHead(200, { 'Content-Length': clip.length });
    res.end(clip);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  // Closing ends open connections too: a video element keeps one streaming.
  const close = () => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
  return { origin, base: `${origin}/${token}/`, requests, close };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      // Pages fulfilled by the harness count as public, and Chromium would keep
      // them from the loopback media server; the web view of the application
      // has no such rule.
      '--disable-features=BlockInsecurePrivateNetworkRequests,PrivateNetworkAccessSendPreflights,PrivateNetworkAccessRespectPreflightResults,LocalNetworkAccessChecks'],
  });
}

export class CommandError {
  constructor(text) { this.text = text; }
}
// `viaToken`: handed over as the native side hands large byte replies, a
// token whose payload is the bytes' base64 text.
export class Bytes {
  constructor(values, { viaToken = false } = {}) {
    this.values = [...values];
    this.viaToken = viaToken;
  }
}
// A reply the test releases later: `const held = hold(); ... held.release(value)`.
export function hold() {
  let release;
  const promise = new Promise((resolve) => { release = resolve; });
  return { promise, release };
}

export const START_TIME = Date.UTC(2026, 10, 26, 22, 4, 10); // 26 Nov 2026 23:04:10 in Berlin

export const defaultBootstrap = (extra = {}) => ({
  platform: 'linux',
  launchDraft: false,
  initialNotes: null,
  selectedNoteId: null,
  initialSyncing: false,
  hasSync: false,
  deviceName: 'Test Laptop',
  locale: 'en-US',
  dateLocale: { locale: 'en-US', hourCycle: 'h23', calendar: null, mediumDatePattern: null },
  showVideoPreviews: false,
  canRecordVideo: false,
  ...extra,
});

// Opens the notebook page. Options:
//   bootstrap: the start-up data (or a function of the arguments, may throw CommandError)
//   handlers: { command: (args) => value | CommandError | Bytes | Promise }
//   withInterface: false to leave the framework's page interface out
//   viewport, timezoneId, locale
//   before: async (page) => {} run before the document loads
//   document: another page of ui/ to open instead of the notebook (no editor_ready wait)
//   waitForMount: wait until the page has sent editor_ready (default true when an interface is there)
export async function openNotebook(browser, options = {}) {
  const media = options.media ?? null;
  const withInterface = options.withInterface ?? true;
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 960, height: 650 },
    timezoneId: options.timezoneId ?? 'Europe/Berlin',
    locale: options.locale ?? 'en-US',
    reducedMotion: 'reduce',
  });
  const page = await context.newPage();
  const problems = [];
  const calls = [];
  const listens = [];
  const handlers = { ...options.handlers };
  const byteTexts = new Map(); // token -> the base64 text of a byte reply
  if (!('bootstrap_editor' in handlers)) {
    const data = options.bootstrap ?? defaultBootstrap();
    handlers.bootstrap_editor = typeof data === 'function' ? data : () => data;
  }
  const policy = policyWithMedia(media ? media.origin : 'http://127.0.0.1:9');

  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('dialog', (d) => {
    problems.push(`dialog: ${d.message()}`);
    d.dismiss().catch(() => {});
  });
  page.on('popup', (p) => problems.push(`popup: ${p.url()}`));
  await page.exposeBinding('__tarnixHit', () => problems.push('script ran'));
  // expectViolations: a pattern of violations a test provokes on purpose.
  await page.exposeBinding('__harnessViolation', (_s, what) => {
    if (!options.expectViolations?.test(what)) problems.push(`policy violation: ${what}`);
  });
  await page.exposeBinding('__harnessIpc', async (_source, name, body) => {
    let args;
    try {
      args = body === '' ? {} : JSON.parse(body);
    } catch {
      args = body;
    }
    calls.push({ name, args });
    if (name === 'plugin:event|listen') {
      listens.push(args.event);
      return { kind: 'json', text: 'null' };
    }
    if (name === 'plugin:event|unlisten') return { kind: 'json', text: 'null' };
    if (name === 'plugin:event|payload' && byteTexts.has(args)) {
      const text = byteTexts.get(args);
      byteTexts.delete(args);
      return { kind: 'text', text };
    }
    const handler = handlers[name];
    let result = null;
    try {
      result = handler ? await handler(args) : null;
    } catch (e) {
      result = e instanceof CommandError ? e : new CommandError(String(e));
    }
    if (result instanceof CommandError) return { kind: 'error', text: result.text };
    if (result instanceof Bytes && result.viaToken) {
      const token = `bytes-${byteTexts.size + calls.length}`;
      byteTexts.set(token, Buffer.from(result.values).toString('base64'));
      return { kind: 'bytes-token', text: token };
    }
    if (result instanceof Bytes) return { kind: 'bytes', bytes: result.values };
    return { kind: 'json', text: JSON.stringify(result === undefined ? null : result) };
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__harnessViolation(`${e.violatedDirective} ${e.blockedURI}`);
    });
    const realFetch = window.fetch;
    // Large bodies come in parts (plugin:ipc|part?upload=&part=&parts=), then the
    // command names the upload: put them together as the native side does.
    const uploads = new Map();
    window.fetch = function fetch(input, init) {
      const url = String(input instanceof Request ? input.url : input);
      if (!url.startsWith('ipc://localhost/')) return realFetch.call(this, input, init);
      const [path, query] = url.slice('ipc://localhost/'.length).split('?');
      const name = decodeURIComponent(path);
      const params = new URLSearchParams(query ?? '');
      let body = String(init?.body ?? '');
      if (name === 'plugin:ipc|part') {
        const id = params.get('upload');
        if (!uploads.has(id)) uploads.set(id, []);
        uploads.get(id)[Number(params.get('part'))] = body;
        return Promise.resolve(new Response('null', { status: 200, headers: { 'Content-Type': 'application/json' } }));
      }
      if (params.has('upload')) {
        body = uploads.get(params.get('upload')).join('');
        uploads.delete(params.get('upload'));
      }
      return window.__harnessIpc(name, body).then((reply) => {
        if (reply.kind === 'json') {
          return new Response(reply.text, { status: 200, headers: { 'Content-Type': 'application/json' } });
        }
        if (reply.kind === 'bytes-token' || reply.kind === 'text') {
          const type = reply.kind === 'text' ? 'text/plain' : 'application/x-tarnix-bytes-token';
          return new Response(reply.text, { status: 200, headers: { 'Content-Type': type } });
        }
        if (reply.kind === 'bytes') {
          return new Response(new Uint8Array(reply.bytes), { status: 200, headers: { 'Content-Type': 'application/octet-stream' } });
        }
        return new Response(reply.text, { status: 400, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });
      });
    };
  });
  if (withInterface) await page.addInitScript({ content: pageInterface(media ? media.base : null) });

  // Media requests are left alone: the player's range requests do not survive
  // interception, and the media server records what it is asked for.
  const intercepted = (url) => !(media && url.href.startsWith(media.origin + '/'));
  await page.route(intercepted, async (route) => {
    const url = route.request().url();
    if (url.startsWith(APP_ORIGIN + '/')) {
      const name = new URL(url).pathname.slice(1);
      if (DOCUMENTS.includes(name)) {
        const file = join(sourceDir, 'ui', name);
        if (existsSync(file) && statSync(file).isFile()) {
          await route.fulfill({
            status: 200,
            headers: { 'content-type': TYPES[name.split('.').pop()], 'content-security-policy': policy },
            body: readFileSync(file),
          });
        } else {
          await route.fulfill({ status: 404, headers: { 'content-type': 'text/plain' }, body: 'not found' });
        }
        return;
      }
    }
    if (url.startsWith('data:')) {
      await route.continue();
      return;
    }
    problems.push(`stray request: ${url}`);
    await route.abort();
  });

  if (options.clock !== false) {
    // Installed a little before the start time, then paused at it: the clock
    // runs from the install on and can only be paused ahead of its time.
    const time = options.time ?? START_TIME;
    await page.clock.install({ time: time - 10000 });
    await page.clock.pauseAt(time);
  }
  if (options.before) await options.before(page);
  await page.goto(`${APP_ORIGIN}/${options.document ?? 'index.html'}`, { waitUntil: 'load' });
  const native = {
    page,
    context,
    calls,
    listens,
    handlers,
    problems,
    named: (name) => calls.filter((c) => c.name === name),
    deliver: (event, payload) => page.evaluate(([e, p]) => window.__TARNIX__.__deliver(e, p), [event, payload]),
    // Waits for a call by name (counted from the start), polling the recorded calls.
    waitForCall: async (name, count = 1) => {
      // Bounded by turns and by time: a busy machine can need more than the
      // turns alone give a page timer to fire.
      const started = Date.now();
      for (let i = 0; i < 500 || Date.now() - started < 10000; i++) {
        if (calls.filter((c) => c.name === name).length >= count) return calls.filter((c) => c.name === name)[count - 1];
        await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
        await new Promise((r) => setImmediate(r));
      }
      throw new Error(`no ${name} call (have: ${calls.map((c) => c.name).join(', ')})`);
    },
    close: async () => {
      await context.close();
    },
  };
  if (withInterface && options.waitForMount !== false && !options.document) await native.waitForCall('editor_ready');
  return native;
}

export function assertQuiet(native) {
  if (native.problems.length) throw new Error(`page problems:\n${native.problems.join('\n')}`);
}

export async function screenshot(page, name) {
  mkdirSync(artifactDir, { recursive: true });
  await page.screenshot({ path: join(artifactDir, name) });
}

// A key press as a keyboard layout that gives other characters would send it:
// the character and the physical key differ (e.g. "у" on the E key).
export async function pressPhysical(page, key, code, modifiers = 0) {
  const session = await page.context().newCDPSession(page);
  const keyCode = code.startsWith('Key') ? code.charCodeAt(3) : 0;
  const base = { key, code, modifiers, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode };
  await session.send('Input.dispatchKeyEvent', { type: 'keyDown', text: modifiers ? undefined : key, ...base });
  await session.send('Input.dispatchKeyEvent', { type: 'keyUp', ...base });
  await session.detach();
}

// Notes for tests.
let counter = 0;
// Puts the caret after the last text of the open note's body.
export const caretToEnd = (page) => page.evaluate(() => {
  const body = document.querySelector('article');
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  let last = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) last = n;
  document.getSelection().collapse(last ?? body, last ? last.data.length : body.childNodes.length);
});

export function note(fields = {}) {
  counter++;
  return {
    id: (fields.id ?? counter.toString(16)).padStart(32, '0'),
    title: fields.title ?? `Note ${counter}`,
    body: fields.body ?? `<p>Body ${counter}</p>`,
    created: fields.created ?? START_TIME - counter * 60000,
    updated: fields.updated ?? START_TIME - counter * 60000,
    ...Object.fromEntries(Object.entries(fields).filter(([k]) => !['id', 'title', 'body', 'created', 'updated'].includes(k))),
  };
}
export const notebook = (notes, sort = 'updated') => defaultBootstrap({ initialNotes: { notes, sort } });
