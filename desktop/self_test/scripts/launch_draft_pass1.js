// Launch-draft pass one: a blank draft is open before any vault exists; typing
// keeps its title empty and Escape hands it over to the library.
const hidden = (el) =>
  !el || el.hidden || el.closest("[hidden]") !== null || el.getClientRects().length === 0;
const header = document.querySelector(".note-header");
const titleView = document.querySelector("[data-title-view]");
const titleInput = document.querySelector("[data-title-input]");
const article = document.querySelector("article");
const selection = window.getSelection();
const initial =
  hidden(header) &&
  hidden(titleInput) &&
  titleView !== null &&
  hidden(titleView.parentElement) &&
  titleInput !== null &&
  titleInput.getBoundingClientRect().height === 0 &&
  article !== null &&
  document.activeElement === article &&
  article.isContentEditable &&
  selection !== null &&
  selection.rangeCount > 0 &&
  article.contains(selection.anchorNode) &&
  hidden(document.querySelector("aside")) &&
  hidden(document.querySelector(".note-dates")) &&
  window.initialNotes === undefined &&
  window.notebookDraftNote() === null;
if (!initial) throw new Error("Initial draft state");
article.innerHTML = "<p>Draft contents</p>";
if ((window.notebookDraftNote()?.title) !== "") throw new Error("Draft title should stay empty");
article.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
const done = document.querySelector("[data-done]");
const progress = document.querySelector("[data-sync-progress]");
if (!(done && done.disabled && !article.isContentEditable && hidden(progress))) throw new Error("Opening vault");
return true;
