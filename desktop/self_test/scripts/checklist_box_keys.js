// Checklist stage two: the checkboxes' own keys, a click, the sync lock and
// history, and no reading controls left in the editing body.
const key = (target, options) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...options }));
const article = document.querySelector("article");
const boxes = () => [...article.querySelectorAll("input.checklist-box")];
const items = () => [...article.querySelectorAll("li")];
const row = () => document.querySelector('[data-notes] [aria-current="true"]');
boxes()[0].focus();
key(boxes()[0], { key: "ArrowDown", code: "ArrowDown" });
if (document.activeElement !== boxes()[1]) throw new Error("ArrowDown moves focus to nested checkbox");
boxes()[1].click();
if (boxes()[1].checked || items()[1].getAttribute("data-checked") !== "false") {
  throw new Error("Click toggles nested checkbox off immediately");
}
key(document.activeElement, { key: "ArrowUp", code: "ArrowUp" });
if (document.activeElement !== boxes()[0]) throw new Error("ArrowUp moves focus back to parent checkbox");
key(document.activeElement, { key: "End", code: "End" });
if (document.activeElement !== boxes()[2]) throw new Error("End moves focus to last checkbox");
key(document.activeElement, { key: "Home", code: "Home" });
if (document.activeElement !== boxes()[0]) throw new Error("Home moves focus to first checkbox");
key(document.activeElement, { key: "Escape", code: "Escape" });
if (document.activeElement !== row()) throw new Error("Escape returns focus from checkbox to note row");
window.notebookSetSyncing(true);
if (!boxes().every((box) => box.disabled)) throw new Error("Sync lock disables view checkboxes");
window.notebookSetSyncing(false);
if (!boxes().every((box) => !box.disabled)) throw new Error("Sync unlock re-enables view checkboxes");
document.querySelector("[data-history]").click();
const previewed = boxes();
if (!previewed.every((box) => box.disabled)) throw new Error("History preview disables checkboxes");
document.querySelector("[data-history]").click();
document.querySelector("[data-edit]").click();
if (article.querySelector('input.checklist-box, span.checklist-text, [data-reading-active], [role="list"]')) {
  throw new Error("View-mode checklist controls leaked into edit mode: " + article.innerHTML);
}
document.querySelector("[data-done]").click();
return true;
