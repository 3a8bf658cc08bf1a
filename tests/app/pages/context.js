// Tells the test where to right-click: the middle of the linked image and of
// the editable text, in the view's coordinates.
const middle = (id) => {
  const r = document.getElementById(id).getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
};
window.addEventListener('load', () => {
  window.__TARNIX__.invoke('ready', { link: middle('image'), text: middle('text') });
});
