// Checklist stage one: in reading mode the body takes focus from the list, and
// Space toggles the item at the reading caret.
const key = (target, options) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...options }));
const article = document.querySelector("article");
const boxes = () => [...article.querySelectorAll("input.checklist-box")];
const items = () => [...article.querySelectorAll("li")];
const list = article.querySelector("ul");
if (
  boxes().length !== 3 ||
  boxes()[0].checked ||
  boxes()[1].checked ||
  !boxes()[2].checked ||
  article.querySelectorAll("span.checklist-text").length !== 3 ||
  list === null ||
  list.getAttribute("role") !== "list"
) {
  throw new Error("View mode checklist controls setup");
}
const row = document.querySelector('[data-notes] [aria-current="true"]');
row.focus();
key(row, { key: "Enter", code: "Enter" });
if (document.activeElement !== article) throw new Error("Enter focuses checklist note body");
key(article, { key: " ", code: "Space" });
if (!boxes()[0].checked || items()[0].getAttribute("data-checked") !== "true") {
  throw new Error("Space toggles first checklist item in reading mode");
}
key(article, { key: "ArrowDown", code: "ArrowDown" });
if (!items()[1].hasAttribute("data-reading-active")) {
  throw new Error("ArrowDown moves reading caret to nested checklist item");
}
key(article, { key: " ", code: "Space" });
if (!boxes()[1].checked || items()[1].getAttribute("data-checked") !== "true") {
  throw new Error("Space toggles nested checklist item at reading caret");
}
return true;
