// Reports each Ctrl key press that reached the page, once its release shows the
// key's own effect (selection and text after the editing command ran). A
// release without a press here (the press went to a menu item) is not reported.
const text = document.getElementById('text');
const pressed = new Set();
let menuSelection = true;

const state = () => ({ text: text.textContent, selected: String(window.getSelection()) });

document.addEventListener('keydown', (e) => {
  if (e.ctrlKey) pressed.add(e.code);
});
document.addEventListener('keyup', (e) => {
  if (!pressed.delete(e.code)) return;
  window.__TARNIX__.invoke('key', { key: e.key.toLowerCase(), shift: e.shiftKey, ...state() });
});
// The first selection is the Select All menu item's doing; it is then put back.
document.addEventListener('selectionchange', () => {
  if (!menuSelection || !String(window.getSelection())) return;
  menuSelection = false;
  const selected = String(window.getSelection());
  window.getSelection().collapse(text, 0);
  window.__TARNIX__.invoke('selected', { selected });
});
window.addEventListener('load', () => {
  text.focus();
  window.getSelection().collapse(text, 0);
  window.__TARNIX__.invoke('ready', {});
});
