// The page interface injected at document start into every window: invoke,
// listen, unlisten, the media base URL and the platform name. The native side
// replaces __TARNIX_MEDIA_BASE__ with a JSON literal (a string or null).
(() => {
  if (window.__TARNIX__) return;
  const listeners = new Map();
  let nextListener = 1;
  const invoke = async (name, args) => {
    const response = await fetch('ipc://localhost/' + encodeURIComponent(String(name)), {
      method: 'POST',
      body: JSON.stringify(args === undefined ? {} : args),
    });
    const type = response.headers.get('Content-Type') || '';
    if (!response.ok) throw await response.text();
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
  const deliver = (event, payload) => {
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      try { entry.handler({ event, id, payload }); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, '__TARNIX__', {
    value: Object.freeze({ invoke, listen, unlisten, mediaBase: __TARNIX_MEDIA_BASE__, platform: 'linux', __deliver: deliver }),
    writable: false,
    configurable: false,
  });
})();
