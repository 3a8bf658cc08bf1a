// Exercises the page interface: commands with every reply kind, the caller's
// label, framework permissions and targeted events.
const T = window.__TARNIX__;
let pings = 0;

async function attempt(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    return { error: String(error) };
  }
}

async function main() {
  const results = {};
  results.label = await T.invoke('whoami', { label: 'spoofed' });
  results.platform = T.platform;
  results.hasMediaBase = typeof T.mediaBase === 'string' && T.mediaBase.startsWith('http://127.0.0.1:');
  results.json = await T.invoke('echo', { value: { a: [1, 'two', null], b: 'é\u2028"' } });
  results.bytes = Array.from(await T.invoke('bytes', {}));
  results.error = await attempt(T.invoke('fail', {}));
  results.unknown = await attempt(T.invoke('no_such_command', {}));
  results.dialog = await attempt(T.invoke('plugin:dialog|open', {}));
  results.opener = await attempt(T.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }));
  const big = 'x'.repeat(5 * 1024 * 1024);
  results.bigLength = await T.invoke('length', { text: big });
  // window.webkit stays an ordinary, replaceable property.
  window.webkit = { messageHandlers: { probe: 1 } };
  results.webkitReplaced = window.webkit.messageHandlers.probe === 1;

  await T.listen('ping', (event) => {
    pings += 1;
    T.invoke('got', { event: event.event, payload: event.payload });
  });
  await T.listen('check', () => {
    T.invoke('checked', { pings, url: location.href });
  });
  await T.invoke('report', results);
}

main().catch((error) => T.invoke('report', { fatal: String(error) }));
