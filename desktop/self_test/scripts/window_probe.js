// The main window asks for another window's state; the command's window check
// must refuse it. The command name is put in as a JSON literal.
try {
  await window.__TARNIX__.invoke(__COMMAND__, {});
  return "unexpected-allow";
} catch (err) {
  return String(err);
}
