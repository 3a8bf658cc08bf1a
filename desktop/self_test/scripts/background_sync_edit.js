// Background sync during an edit: a phone's notes arrive while the first note
// is being typed in. The page must keep the editor, its focus and caret, and
// still list the new note. The notes come in as the JSON string literal
// `incoming`, the edited note's id as `activeID`.
const incoming = __INCOMING__;
const activeID = __ACTIVE_ID__;
document.querySelector('[data-notes] button[data-index="0"]').click();
document.querySelector("[data-edit]").click();

const body = document.querySelector("article");
const done = document.querySelector("[data-done]");
body.innerHTML = "<p>Typing live</p>";
body.focus();
const text = body.querySelector("p").firstChild;
const selection = document.getSelection();
selection.collapse(text, 6);

const result = window.notebookApplyBackgroundSyncedNotes(JSON.parse(incoming));
if (!result || result.status !== "partial" || result.activeID !== activeID) {
  throw new Error("Expected partial background sync result: " + JSON.stringify(result));
}
const caretKept = selection.rangeCount === 1 && selection.anchorNode === text && selection.anchorOffset === 6;
if (
  done.hidden ||
  !body.isContentEditable ||
  document.activeElement !== body ||
  !caretKept ||
  !body.textContent.includes("Typing live")
) {
  throw new Error("Background sync interrupted active editor");
}
const titles = [...document.querySelectorAll("[data-notes] .note-row-title")].map((row) => row.textContent);
if (!titles.includes("Synced from phone")) throw new Error("Background sync did not update sidebar notes");
done.click();
return true;
