// Stands in for the notebook page: records the events it receives, answers
// editor calls and calls editor_ready in a loop.
const T = window.__TARNIX__;

async function main() {
  for (const name of ['tarnix://status', 'tarnix://sync-progress']) {
    await T.listen(name, (event) => T.invoke('got', { event: name, payload: event.payload }));
  }
  await T.listen('tarnix://rpc', (event) => {
    const request = event.payload;
    T.invoke('got', { event: 'tarnix://rpc', payload: request.method });
    if (request.id !== 0) T.invoke('editor_rpc_reply', { id: request.id, result: request.method === 'canReload' });
  });
  await T.invoke('ready', {});
  for (let i = 0; i < 40; i += 1) await T.invoke('editor_ready', {});
  await T.invoke('ready_loop_done', {});
}

main().catch((error) => T.invoke('got', { event: 'fatal', payload: String(error) }));
