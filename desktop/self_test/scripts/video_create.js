// A new video note from the staged sample clip: the page asks the native side
// to encrypt the staged file and opens the new note with its player. The
// staging token comes in as decimal digits, the file names as a JSON array.
await window.notebookCreateVideoNotes(__TOKEN__, __NAMES__);
const player = document.querySelector("[data-video-note] video");
if (player === null) {
  throw new Error(
    "New video note opens with its player: " + (document.querySelector("[data-status]")?.textContent ?? ""),
  );
}
return player.getAttribute("data-media");
