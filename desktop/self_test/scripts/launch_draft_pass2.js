// Launch-draft pass two: the page reloaded with the vault open and the saved
// draft selected in the list.
const titleView = document.querySelector("[data-title-view]");
const titleInput = document.querySelector("[data-title-input]");
const focused = document.activeElement;
return (
  titleView !== null &&
  /\p{N}/u.test(titleView.textContent || "") &&
  titleInput !== null &&
  titleInput.value === "" &&
  focused !== null &&
  focused.getAttribute("aria-current") === "true"
);
