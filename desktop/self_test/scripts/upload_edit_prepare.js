// Editing during an upload, first part: the stored notes are loaded, the first
// note gets a long numbered list with the caret inside item 750, and
// window.notebookPublishCheck watches the sync progress header: while the
// upload shows, the editor must keep its focus and caret and an edit is made;
// once it hides, that edit must still be there. The notes come in as the JSON
// string literal `source`.
const source = __SOURCE__;
if (!window.notebookApplySyncedNotes(JSON.parse(source))) return false;
document.querySelector('[data-notes] button[data-index="0"]').click();
document.querySelector("[data-edit]").click();

const body = document.querySelector("article");
const list = document.createElement("ol");
for (let i = 0; i < 1500; i += 1) {
  const item = document.createElement("li");
  item.textContent = "Numbered item " + i;
  list.append(item);
}
body.replaceChildren(list);
body.dispatchEvent(new Event("input", { bubbles: true }));
const titleInput = document.querySelector("[data-title-input]");
const flush = () =>
  titleInput.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
flush();

const done = document.querySelector("[data-done]");
const itemText = () => body.querySelectorAll("li")[750]?.textContent ?? "";
const caretNode = body.querySelectorAll("li")[750].firstChild;
const caretOffset = caretNode.length;
body.focus();
document.getSelection().collapse(caretNode, caretOffset);

const editingWithFocus = () => !done.hidden && body.isContentEditable && document.activeElement === body;
const caretKept = () => {
  const selection = document.getSelection();
  return (
    selection !== null &&
    selection.rangeCount === 1 &&
    selection.isCollapsed &&
    selection.anchorNode === caretNode &&
    selection.anchorOffset === caretOffset
  );
};

const progress = document.querySelector("[data-sync-progress]");
window.notebookPublishCheck = new Promise((resolve) => {
  let shown = false;
  let settled = false;
  const settle = (text) => {
    if (settled) return;
    settled = true;
    observer.disconnect();
    clearTimeout(timer);
    resolve(text);
  };
  const observer = new MutationObserver(() => {
    if (!shown && !progress.hidden) {
      shown = true;
      if (!editingWithFocus() || !caretKept() || window.notebookBeginPull()) {
        settle("Upload interrupted the active editor or moved the caret");
        return;
      }
      document.execCommand("insertText", false, " edited during upload");
      flush();
    } else if (shown && progress.hidden) {
      const kept = editingWithFocus() && itemText().endsWith(" edited during upload");
      settle(kept ? "passed" : "An edit was lost after upload");
    }
  });
  const timer = setTimeout(() => settle("No upload progress transition"), 8000);
  observer.observe(progress, { attributes: true, attributeFilter: ["hidden"] });
});
return true;
