// A second window answering an editor call meant for the main window.
const T = window.__TARNIX__;
T.invoke('editor_rpc_reply', { id: 1, result: true })
  .then(() => T.invoke('shell_test_refused', { error: '' }))
  .catch((error) => T.invoke('shell_test_refused', { error: String(error) }));
