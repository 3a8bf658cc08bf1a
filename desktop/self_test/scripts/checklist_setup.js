// Checklist set-up: the stored notes go back into the page, and the first row
// gets a checklist body through the editor. The notes come in as a JSON text.
const source = __SOURCE__;
if (!window.notebookApplySyncedNotes(JSON.parse(source))) throw new Error("Reload vault notes for checklist check");
document.querySelector('[data-notes] button[data-index="0"]').click();
document.querySelector("[data-edit]").click();
document.querySelector("article").innerHTML =
  '<ul data-checklist=""><li data-checked="false">Buy milk<ul data-checklist=""><li data-checked="false">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>';
document.querySelector("[data-done]").click();
return true;
