// The host's destructive confirmation: Cancel is focused first, the arrow keys
// move between the buttons, and closing the dialog puts focus back in the page.
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let dialog = null;
for (let i = 0; i < 60 && dialog === null; i += 1) {
  dialog = document.querySelector("dialog[data-app-dialog][open]");
  if (dialog === null) await pause(25);
}
if (dialog === null) throw new Error("Host modal dialog did not open");

const buttons = [...dialog.querySelectorAll("button")].filter(
  (button) => !button.disabled && button.getClientRects().length > 0,
);
if (buttons.length < 2) throw new Error("Expected confirmation buttons");
// Button captions carry their key after the name ("Cancel · Esc").
const named = (button, name) => button.textContent.trim().startsWith(name);
const press = (key) =>
  document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));

if (document.activeElement !== buttons[0] || !named(buttons[0], "Cancel")) {
  throw new Error(
    "Destructive dialog must focus Cancel first, got: " + (document.activeElement?.textContent ?? ""),
  );
}
press("ArrowRight");
if (document.activeElement !== buttons[1]) throw new Error("ArrowRight did not move to Disconnect button");
press("ArrowLeft");
if (document.activeElement !== buttons[0]) throw new Error("ArrowLeft did not move back to Cancel button");

dialog.close();
await pause(25);
if (document.querySelector("dialog[open]") !== null) throw new Error("Dialog stayed open after close");
if (document.activeElement === null || document.activeElement === document.body) {
  throw new Error("Focus was not restored after closing dialog");
}
return true;
