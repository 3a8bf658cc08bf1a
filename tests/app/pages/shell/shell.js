// Stands in for the notebook page under the real shell: it has typing the
// native side has not seen yet, answers the editor calls, reloads on request
// and reports each start with the launch-draft flag of its start-up data.
const T = window.__TARNIX__;
const typed = { id: 'typed', title: 'Typed in the page', body: '<p>unsaved</p>', created: 1, updated: 2 };

function answer(method) {
  if (method === 'pendingEdits') return { notes: [typed], sort: 'updated' };
  return null;
}

async function main() {
  await T.listen('tarnix://rpc', (event) => {
    const request = event.payload;
    if (request.id !== 0) T.invoke('editor_rpc_reply', { id: request.id, result: answer(request.method) });
  });
  await T.listen('tarnix://reload-editor', () => window.location.reload());
  const bootstrap = await T.invoke('bootstrap_editor', {});
  await T.invoke('editor_ready', {});
  await T.invoke('shell_test_started', { launchDraft: bootstrap.launchDraft });
}

main().catch((error) => T.invoke('shell_test_started', { error: String(error) }));
