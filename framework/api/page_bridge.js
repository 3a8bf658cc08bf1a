// The page interface injected at document start into every window: invoke,
// listen, unlisten, the media base URL and the platform name. The native side
// replaces __TARNIX_MEDIA_BASE__ and __TARNIX_CHANNEL_KEY__ with JSON literals
// (a string or null).
(() => {
  if (window.__TARNIX__) return;
  const listeners = new Map();
  let nextListener = 1;
  // The native side's message channel, taken before any page script runs
  // (pages may replace window.webkit). WebKit hands a script message's reply
  // over in one piece, where a scheme response comes in 8 KB steps, so large
  // event payloads come through it when it is there; every message names the
  // window's key.
  const CHANNEL_KEY = __TARNIX_CHANNEL_KEY__;
  const channel = (() => {
    try {
      const handler = CHANNEL_KEY === null ? undefined : window.webkit.messageHandlers.tarnixBridge;
      return handler && typeof handler.postMessage === 'function' ? handler : undefined;
    } catch (error) {
      return undefined;
    }
  })();
  const send = channel && ((message) => channel.postMessage(message));
  // Large bodies go in parts of at most PART code units, a few in flight at
  // once; the command then names the finished upload. Each part is a short
  // stop for the native main loop, where one huge body would be a long one.
  const PART = 256 * 1024;
  const TOKEN_REPLY = 'application/x-tarnix-payload-token';
  // A large binary reply: the token of its bytes' base64 text (read as a JSON
  // reply's text is, through the channel, where a scheme response would come
  // in 8 KB steps).
  const BYTES_TOKEN_REPLY = 'application/x-tarnix-bytes-token';
  const LANES = 4;
  let nextUpload = 1;
  const post = (path, body) => fetch('ipc://localhost/' + path, { method: 'POST', body });
  const split = (text) => {
    const parts = [];
    for (let at = 0; at < text.length;) {
      let end = Math.min(at + PART, text.length);
      // Never cut between the halves of a surrogate pair.
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--;
      parts.push(text.slice(at, end));
      at = end;
    }
    return parts;
  };
  const upload = async (text) => {
    const id = nextUpload++;
    const parts = split(text);
    let next = 0;
    const lane = async () => {
      while (next < parts.length) {
        const index = next++;
        const response = await post(
          'plugin%3Aipc%7Cpart?upload=' + id + '&part=' + index + '&parts=' + parts.length, parts[index]);
        if (!response.ok) throw await response.text();
      }
    };
    await Promise.all(Array.from({ length: LANES }, lane));
    return id;
  };
  // `bytesAsText`: a large binary reply comes as the base64 text it was
  // handed over as, decoded by no one (a small one is a Uint8Array still).
  const invoke = async (name, args, { bytesAsText = false } = {}) => {
    const path = encodeURIComponent(String(name));
    const text = JSON.stringify(args === undefined ? {} : args);
    const response = text.length <= PART ? await post(path, text)
      : await post(path + '?upload=' + await upload(text), '');
    const type = response.headers.get('Content-Type') || '';
    if (!response.ok) throw await response.text();
    // A large reply waits on the native side: the response is its token.
    if (type.startsWith(TOKEN_REPLY)) return readToken(await response.text());
    if (type.startsWith(BYTES_TOKEN_REPLY)) {
      const text = await readToken(await response.text(), true);
      return bytesAsText ? text : bytesWithText(text);
    }
    if (type.startsWith('application/json')) return response.json();
    return new Uint8Array(await response.arrayBuffer());
  };
  const unlisten = async (event, id) => {
    listeners.delete(id);
    await invoke('plugin:event|unlisten', { event: String(event), handler: id });
  };
  const listen = async (event, handler) => {
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler });
    try {
      await invoke('plugin:event|listen', { event: String(event), handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return () => unlisten(event, id);
  };
  const dispatch = (event, payload) => {
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      try { entry.handler({ event, id, payload }); } catch (error) { console.error(error); }
    }
  };
  // Events reach listeners in the order they were sent. A large payload comes
  // as a one-time token and is fetched first; events behind it wait their turn.
  let queue = Promise.resolve();
  let waiting = 0;
  const enqueue = (step) => {
    waiting++;
    queue = queue.then(step).catch((error) => console.error(error)).finally(() => { waiting--; });
  };
  const deliver = (event, payload) => {
    if (waiting === 0) return dispatch(event, payload);
    enqueue(() => dispatch(event, payload));
  };
  // A payload through the channel: part 0 tells how many parts follow, which
  // come sixteen at a time. The native side reads and sends one per turn of
  // its main loop, so more in flight only keeps it busy, never stalls it;
  // with four, each part's round trip left it idle and a 93 MB start-up
  // took 0.4 s to read instead of 0.32 s.
  const READ_LANES = 16;
  // A payload whose long runs (a picture's data in a note and in each of its
  // versions) came apart from its JSON text: the text holds `mark`, a run's
  // index and U+F8FF where each run stood. Strings are put back together
  // after parsing, so each run is parsed never and held once; a mark in a
  // member's name (never written by the program) takes the plain road.
  const END_MARK = '\uf8ff';
  const restoreRuns = (text, mark, runs) => {
    const expand = (string) => {
      const pieces = string.split(mark);
      let out = pieces[0];
      for (let i = 1; i < pieces.length; i++) {
        const end = pieces[i].indexOf(END_MARK);
        out += runs[Number(pieces[i].slice(0, end))] + pieces[i].slice(end + 1);
      }
      return out;
    };
    let named = false;
    const walk = (value) => {
      if (typeof value === 'string') return value.includes(mark) ? expand(value) : value;
      if (value === null || typeof value !== 'object') return value;
      for (const key of Object.keys(value)) {
        if (key.includes(mark)) named = true;
        const item = value[key];
        const restored = walk(item);
        if (restored !== item) {
          Object.defineProperty(value, key, { value: restored, writable: true, enumerable: true, configurable: true });
        }
      }
      return value;
    };
    const value = walk(JSON.parse(text));
    return named ? JSON.parse(expand(text)) : value;
  };
  const bytesOf = (base64) => {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(base64);
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  };
  // The text stays with the bytes (`base64`): a caller that wants them as
  // base64 again (a file's data URL) takes it as it is, where encoding tens
  // of megabytes again would hold up the page.
  const bytesWithText = (base64) => {
    const bytes = bytesOf(base64);
    Object.defineProperty(bytes, 'base64', { value: base64 });
    return bytes;
  };
  // `raw`: the payload is a text of its own, not JSON.
  const readPayload = async (token, raw = false) => {
    const read = async (part) => {
      const reply = await send({ key: CHANNEL_KEY, token, part });
      if (typeof reply !== 'object' || reply === null) throw new Error('event payload: ' + reply);
      return reply;
    };
    const first = await read(0);
    const texts = [first.text];
    let next = 1;
    const lane = async () => {
      while (next < first.parts) {
        const index = next++;
        texts[index] = (await read(index)).text;
      }
    };
    await Promise.all(Array.from({ length: READ_LANES }, lane));
    if (raw) return texts.join('');
    if (typeof first.mark !== 'string') return JSON.parse(texts.join(''));
    let at = 0;
    const [text, ...runs] = first.sections.map((count) => texts.slice(at, at += count).join(''));
    return restoreRuns(text, first.mark, runs);
  };
  const readToken = async (token, raw = false) => {
    if (send) return readPayload(token, raw);
    const response = await fetch('ipc://localhost/' + encodeURIComponent('plugin:event|payload'), {
      method: 'POST',
      body: token,
    });
    if (!response.ok) throw new Error('event payload: ' + await response.text());
    return raw ? response.text() : response.json();
  };
  const deliverToken = (event, token) => {
    enqueue(async () => dispatch(event, await readToken(String(token))));
  };
  Object.defineProperty(window, '__TARNIX__', {
    value: Object.freeze({ invoke, listen, unlisten, mediaBase: __TARNIX_MEDIA_BASE__, platform: 'linux', __deliver: deliver, __deliverToken: deliverToken }),
    writable: false,
    configurable: false,
  });
})();
