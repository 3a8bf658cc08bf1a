// The main editor script: drives the notebook page end to end, in order, and
// throws a message naming the behaviour at the first check that fails. It
// starts from the run's vault as loaded: two notes, sorted by last edit.
const platform = typeof window.notebookPlatform === "string" ? window.notebookPlatform : "macos";
const mod = platform === "macos" ? { metaKey: true } : { ctrlKey: true };
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const check = (ok, message) => {
  if (!ok) throw new Error(typeof message === "function" ? message() : message);
};
const key = (target, options) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...options }));
const shown = (element) =>
  element !== null && !element.hidden && element.closest("[hidden]") === null && element.getClientRects().length > 0;
const nextFrame = () =>
  new Promise((resolve) => {
    requestAnimationFrame(() => resolve());
    setTimeout(resolve, 100);
  });
const iso = (ms) => new Date(ms).toISOString();
const input = (element) => element.dispatchEvent(new InputEvent("input", { bubbles: true }));
const type = (text) => document.execCommand("insertText", false, text);

const article = $("article");
const search = $("input[type=search]");
const formatBar = $(".format-bar");
const titleInput = $("[data-title-input]");
const titleView = $("[data-title-view]");
const sortButton = $("[data-sort]");
const sortMenu = $("#note-sort-menu");
const sortLabel = $("[data-sort-label]");
const list = $("[data-notes]");
const deviceWrap = $("[data-note-device-wrap]");
const device = $("[data-note-device]");
const historyButton = $("[data-history]");
const historyPane = $("[data-history-pane]");
const notesPane = $("[data-notes-pane]");
const editButton = $("[data-edit]");
const doneButton = $("[data-done]");
const deleteDialog = $("[data-delete-confirmation]");
const deleteCancel = $("[data-delete-cancel]");
const deleteConfirm = $("[data-delete-confirm]");
const syncProgress = $("[data-sync-progress]");
const imagePreview = $("[data-image-preview]");
const tagPanel = $("[data-tag-panel]");
const tagCounts = $("[data-tag-counts]");
const tagMore = $("[data-tag-more]");
const tagCompletion = $("[data-tag-completion]");

const rows = () => [...list.querySelectorAll("button[data-index]")];
const currentRow = () => list.querySelector('[aria-current="true"]');
const rowTitle = (row) => row?.querySelector(".note-row-title")?.textContent ?? "";
const versions = () => $$("[data-versions] button");
const versionTitle = (button) => button?.querySelector(".version-title")?.textContent ?? "";
const pressed = (format) => $(`[data-format="${format}"]`).getAttribute("aria-pressed") === "true";
const editing = () => article.isContentEditable;
const bodyText = () => article.textContent;
const search_for = (text) => {
  search.focus();
  search.value = text;
  input(search);
};

// Caret helpers inside the body.
const selection = window.getSelection();
const caretAt = (node, offset) => {
  article.focus();
  selection.collapse(node, offset);
};
const lastText = (root) => {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let last = null;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) last = node;
  return last;
};
const caretAtEnd = (root = article) => {
  const text = lastText(root);
  if (text) caretAt(text, text.data.length);
  else caretAt(root, root.childNodes.length);
};
const selectAllBody = () => {
  article.focus();
  const range = document.createRange();
  range.selectNodeContents(article);
  selection.removeAllRanges();
  selection.addRange(range);
};
const emptyParagraph = () => {
  article.innerHTML = "<p><br></p>";
  caretAt(article.firstElementChild, 0);
};

const dateLocale = window.notebookDateLocale;
const localeFormat = (options, ms) => {
  const extra = {};
  if (dateLocale.calendar) extra.calendar = dateLocale.calendar;
  return new Intl.DateTimeFormat(dateLocale.locale, { ...options, ...extra }).format(new Date(ms));
};

// `updated` null: any valid time not before the creation (a note edited on screen).
const checkDates = (created, updated, label = "Updated") => {
  const createdTime = $("[data-note-created]");
  const updatedTime = $("[data-note-updated]");
  const updatedOk =
    updated === null
      ? updatedTime.dateTime !== "" && Date.parse(updatedTime.dateTime) >= created
      : updatedTime.dateTime === iso(updated);
  check(
    createdTime.dateTime === iso(created) &&
      updatedOk &&
      $("[data-update-label]").textContent === label &&
      createdTime.textContent.trim() !== "" &&
      updatedTime.textContent.trim() !== "",
    "Dates match the note on screen",
  );
};

const startup = window.initialNotes.notes;
const welcome = startup[1];

// 1. Opening state.
const isLanguageTag = (tag) => {
  try {
    return Intl.getCanonicalLocales(tag).length === 1;
  } catch {
    return false;
  }
};
check(
  dateLocale &&
    typeof dateLocale.locale === "string" &&
    dateLocale.locale !== "" &&
    !dateLocale.locale.includes("@") &&
    isLanguageTag(dateLocale.locale),
  "Locale configuration uses BCP 47 without ICU suffix",
);
{
  const wordmark = $(".wordmark").getBoundingClientRect();
  const field = search.getBoundingClientRect();
  const sort = sortButton.getBoundingClientRect();
  check(
    !shown(formatBar) && sortMenu.hidden && field.width > 0 && wordmark.bottom <= field.top && field.right <= sort.left,
    "Wordmark above persistent search and sort toolbar",
  );
}
{
  const status = $("#note-sort-status");
  check(
    shown(status) &&
      status.nextElementSibling === list &&
      sortButton.getAttribute("aria-describedby") === "note-sort-status" &&
      sortLabel.textContent === "Last edited",
    "Active sort label above notes list",
  );
}
{
  const first = rows()[0];
  const date = first?.querySelector("time[data-note-date]");
  check(
    first !== undefined &&
      document.activeElement === first &&
      first.getAttribute("aria-current") === "true" &&
      first.dataset.index === "1" &&
      shown(date) &&
      date.textContent.trim() !== "" &&
      titleView.textContent === "Welcome to Notebook",
    "Notebook opens with the first note in the saved sort order selected and focused",
  );
  check(date.dateTime === iso(welcome.created), "Note list row dateTime matches creation date");
  if (!dateLocale.mediumDatePattern) {
    const expected = localeFormat({ dateStyle: "medium" }, welcome.created);
    check(
      date.textContent === expected,
      () => `Note list creation date matches locale: ${date.textContent} vs ${expected}`,
    );
  }
  checkDates(welcome.created, welcome.updated);
}

// 2. A rich note with its version history.
const richBody =
  '<section><p id="rich-paragraph" style="color: red; opacity: 0"><strong>formatted</strong></p><input>' +
  '<a href="https://example.test/page" target="_blank">A link</a>' +
  '<a data-attachment="file.bin" href="data:application/octet-stream;base64,AAEC">file.bin</a>' +
  '<ul data-checklist><li data-checked="true">Done</li><li>Todo</li></ul>' +
  '<p data-checked="true">Stray</p></section>';
const checkRichBody = () => {
  const paragraph = article.querySelector("p");
  const checklist = article.querySelector("ul");
  const items = checklist ? [...checklist.querySelectorAll(":scope > li")] : [];
  check(
    article.querySelector("section") === null &&
      [...article.querySelectorAll("input")].every((box) => box.classList.contains("checklist-box")) &&
      [...article.querySelectorAll("[id]")].every((element) => element.classList.contains("checklist-text")) &&
      article.querySelector("[target]") === null &&
      paragraph !== null &&
      paragraph.style.opacity === "" &&
      paragraph.style.color === "red" &&
      article.querySelector("strong")?.textContent === "formatted" &&
      article.querySelector('a[href="https://example.test/page"]') !== null &&
      article.querySelector('a[data-attachment="file.bin"]') !== null &&
      checklist !== null &&
      checklist.getAttribute("data-checklist") === "" &&
      items.length === 2 &&
      items[0].getAttribute("data-checked") === "true" &&
      items[1].getAttribute("data-checked") === "false" &&
      [...article.querySelectorAll("p")].every((p) => !p.hasAttribute("data-checked")),
    "Retain safe note formatting, links, checklists and attachments",
  );
};
{
  const rich = {
    ...welcome,
    created: 1000,
    updated: 3000,
    device: "Pixel 9",
    conflict: true,
    body: richBody,
    history: [
      { title: "Previous", body: richBody, date: 2000, device: "MacBook Pro" },
      { title: "Legacy", body: "<p>Legacy</p>", date: 1500 },
    ],
  };
  check(window.notebookApplySyncedNotes([rich]), "Load rich note fixture");
  const first = rows()[0];
  check(
    first.querySelector("time[data-note-date]").dateTime === iso(1000),
    "Note list displays creation date rather than updated date",
  );
  check(!first.textContent.includes("sync conflict"), "Conflict suffix must not appear in notes list");
  check(!shown(deviceWrap), "Device badge stays hidden outside history");
  checkDates(1000, 3000);
  checkRichBody();
  historyButton.click();
  const buttons = versions();
  const deviceOf = (button) => button.querySelector("[data-version-device]");
  const dateOf = (button) => button.querySelector("[data-version-date]")?.dateTime;
  check(
    buttons.length === 3 &&
      deviceOf(buttons[0])?.textContent === "Pixel 9" &&
      dateOf(buttons[0]) === iso(3000) &&
      deviceOf(buttons[1])?.textContent === "MacBook Pro" &&
      dateOf(buttons[1]) === iso(2000) &&
      deviceOf(buttons[2]) === null &&
      dateOf(buttons[2]) === iso(1500),
    "History entries show device and timestamp",
  );
  check(shown(deviceWrap) && device.textContent === "Pixel 9", "Current version preview shows creating device");
  buttons[1].click();
  checkDates(1000, 2000, "Version saved");
  check(shown(deviceWrap) && device.textContent === "MacBook Pro", "Saved version preview shows creating device");
  checkRichBody();
  buttons[2].click();
  check(!shown(deviceWrap) && device.textContent === "", "Legacy version without device hides device label");
  historyButton.click();
  checkDates(1000, 3000);
  check(!shown(deviceWrap), "Closing history hides device label");
}

// 3. An evening time in the locale's format and hour cycle.
{
  const evening = new Date(2026, 10, 26, 23, 4, 10).getTime();
  check(
    window.notebookApplySyncedNotes([
      { id: "evening-check", title: "Evening", body: "<p>Evening</p>", created: evening, updated: evening },
    ]),
    "Load evening date fixture",
  );
  const text = $("[data-note-created]").textContent;
  if (!dateLocale.mediumDatePattern) {
    const options = { dateStyle: "medium", timeStyle: "medium" };
    if (dateLocale.hourCycle) options.hourCycle = dateLocale.hourCycle;
    const expected = localeFormat(options, evening);
    check(text === expected, () => `Editor timestamp honors locale and hourCycle: ${text} vs ${expected}`);
  }
  if (dateLocale.hourCycle === "h23") {
    check(text.includes("23:") && !text.includes("PM"), () => `24-hour clock override applied: ${text}`);
  }
  window.notebookApplySyncedNotes([welcome]);
}

// 4. Editing shortcuts.
{
  const row = currentRow();
  row.focus();
  key(row, { key: "у", code: "KeyE" });
  check(editing() && document.activeElement === article, "E edit shortcut on Russian layout");
  check(key(article, { key: "ы", code: "KeyS" }), "Editor accepts Russian typing");
  key(article, { key: "Backspace", code: "Backspace", ...mod });
  check(!deleteDialog.open, "Delete shortcut ignores editor");
  const fileInput = formatBar.querySelector("input[type=file]");
  const bar = formatBar.getBoundingClientRect();
  const body = article.getBoundingClientRect();
  check(
    formatBar.nextElementSibling?.nextElementSibling === article &&
      fileInput !== null &&
      fileInput.getBoundingClientRect().width > 0 &&
      bar.top >= $("[data-note-created]").getBoundingClientRect().bottom &&
      bar.bottom <= body.top,
    "Formatting and attachment toolbar placement",
  );
  const pane = article.parentElement.getBoundingClientRect();
  check(
    Math.abs(body.width - pane.width) <= 1 && Math.abs(body.bottom - pane.bottom) <= 1,
    "Editor pane coverage",
  );
}
const bodyBeforeLists = article.innerHTML;

// 5. Lists.
caretAtEnd();
key(article, { key: "Tab", code: "Tab" });
check(article.querySelector("ul > li") !== null && document.activeElement === article, "Tab on populated line");
article.innerHTML = "<p>First line</p><p>Second line</p>";
selectAllBody();
key(article, { key: "Tab", code: "Tab" });
check(article.querySelectorAll("ul > li").length === 2, "Tab on selected lines");
key(article, { key: "Tab", code: "Tab" });
check(
  article.querySelectorAll("ol > li").length === 2 && article.querySelector("ul") === null,
  "Second Tab numbers selected lines",
);
key(article, { key: "Tab", code: "Tab", shiftKey: true });
check(article.querySelector("ol") === null, "Shift+Tab on selected numbers");
selectAllBody();
key(article, { key: "Tab", code: "Tab" });
key(article, { key: "Tab", code: "Tab", shiftKey: true });
check(
  article.querySelector("ul") === null && bodyText().includes("Second line") && document.activeElement === article,
  "Shift+Tab on selected bullets",
);
article.innerHTML = "<ul><li>Parent</li><li>Child</li></ul>";
caretAtEnd();
key(article, { key: "Tab", code: "Tab" });
check(article.querySelector("li > ul > li")?.textContent === "Child", () => `Tab nests list item: ${article.innerHTML}`);
key(article, { key: "Tab", code: "Tab", shiftKey: true });
check(
  article.querySelectorAll(":scope > ul > li").length === 2 && article.querySelector("li ul") === null,
  "Shift+Tab outdents list item",
);
emptyParagraph();
key(article, { key: "Tab", code: "Tab" });
check(article.querySelector("ul > li") !== null && pressed("insertUnorderedList"), "Automatic bullet list");
key(article, { key: "Backspace", code: "Backspace" });
check(article.querySelector("ul") === null, "Remove empty bullet");
emptyParagraph();
type("1.");
key(article, { key: " ", code: "Space" });
check(
  article.querySelector("ol > li") !== null && !bodyText().includes("1.") && pressed("insertOrderedList"),
  "Automatic numbered list",
);
emptyParagraph();
key(article, { key: "Е", code: "KeyT", shiftKey: true, ...mod });
check(
  article.querySelector("ul[data-checklist] > li") !== null &&
    pressed("insertChecklist") &&
    !pressed("insertUnorderedList"),
  "Checklist shortcut on Russian layout",
);

// 6. Checklists while editing.
{
  article.innerHTML =
    '<ul data-checklist=""><li data-checked="false">Parent</li><li data-checked="false">Child</li></ul>';
  caretAtEnd();
  key(article, { key: "Tab", code: "Tab" });
  const nested = () => article.querySelector("li > ul[data-checklist] > li");
  check(nested()?.textContent === "Child", () => `Tab nests checklist item: ${article.innerHTML}`);
  key(article, { key: "Enter", code: "Enter", ...mod });
  check(
    nested()?.getAttribute("data-checked") === "true" &&
      article.querySelector(":scope > ul > li").getAttribute("data-checked") === "false",
    "Command+Return toggles checklist item in edit mode",
  );
  key(article, { key: "Tab", code: "Tab", shiftKey: true });
  const top = () => [...article.querySelectorAll(":scope > ul > li")];
  check(
    top().length === 2 && nested() === null && top()[1].getAttribute("data-checked") === "true",
    "Shift+Tab outdents checklist item preserving checked state",
  );
  $('[data-format="insertUnorderedList"]').click();
  check(
    article.querySelector("ul > li") !== null && article.querySelector("[data-checklist], [data-checked]") === null,
    "Convert checklist to bullet list",
  );
  key(article, { key: "T", code: "KeyT", shiftKey: true, ...mod });
  check(article.querySelector("ul[data-checklist] > li") !== null, "Convert bullet list back to checklist");
  emptyParagraph();
  type("[]");
  key(article, { key: " ", code: "Space" });
  check(
    article.querySelector('ul[data-checklist] > li[data-checked="false"]') !== null && !bodyText().includes("[]"),
    "Automatic unchecked checklist from []",
  );
  emptyParagraph();
  type("[x]");
  key(article, { key: " ", code: "Space" });
  check(
    article.querySelector('ul[data-checklist] > li[data-checked="true"]') !== null && !bodyText().includes("[x]"),
    "Automatic checked checklist from [x]",
  );
  article.innerHTML =
    '<ul data-checklist=""><li data-checked="false">Parent<ul data-checklist=""><li data-checked="false"><br></li></ul></li></ul>';
  caretAt(article.querySelector("li li"), 0);
  key(article, { key: "Enter", code: "Enter" });
  check(
    top().length === 2 && article.querySelector("li ul") === null,
    () => `Enter on empty nested checklist item outdents: ${article.innerHTML}`,
  );
  key(article, { key: "Enter", code: "Enter" });
  check(
    top().length === 1 && article.querySelector(":scope > ul").nextElementSibling?.localName === "p",
    () => `Enter on empty top-level checklist item exits checklist: ${article.innerHTML}`,
  );
  key(article, { key: "и", code: "KeyB", ...mod });
  check(pressed("bold"), "Bold formatting state");
}

// 7. Code.
{
  const codeButton = $("[data-value=pre]");
  emptyParagraph();
  key(article, { key: "C", code: "KeyC", shiftKey: true, ...mod });
  check(article.querySelector("pre") !== null && codeButton.getAttribute("aria-pressed") === "true", "Code block shortcut");
  const snippet = 'printf "%s" "<hello>"\n  echo done';
  const data = new DataTransfer();
  data.setData("text/plain", snippet);
  article.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  const pre = article.querySelector("pre");
  check(
    pre !== null && pre.innerText.includes(snippet) && article.querySelector("hello") === null,
    () => `Code paste preserves lines and indentation: ${article.innerHTML}`,
  );
  key(article, { key: "Tab", code: "Tab" });
  check(pre.textContent.includes("\t") && article.querySelector("ul, ol") === null, "Tab indents code");
  key(article, { key: "C", code: "KeyC", shiftKey: true, ...mod });
  check(
    pre.nextElementSibling?.localName === "p" && codeButton.getAttribute("aria-pressed") === "false",
    "Exit code formatting",
  );
  article.innerHTML = "<p>Run `pwd</p>";
  caretAtEnd();
  key(article, { key: "`", code: "Backquote" });
  const code = article.querySelector("p code");
  check(code?.textContent === "pwd", () => `Inline Markdown code: ${article.innerHTML}`);
  type(" now");
  check(
    code.textContent === "pwd" && code.parentElement.textContent.replaceAll("\u200b", "") === "Run pwd now",
    "Typing after inline code",
  );
  article.innerHTML = "<p>```sh</p>";
  caretAtEnd();
  key(article, { key: "Enter", code: "Enter" });
  check(article.querySelector("pre") !== null && !bodyText().includes("`"), "Markdown code fence");
  type("pwd");
  key(article, { key: "Enter", code: "Enter" });
  type("```");
  key(article, { key: "Enter", code: "Enter" });
  const blocks = article.querySelectorAll("pre");
  check(
    blocks.length === 1 &&
      blocks[0].textContent.replaceAll("\n", "") === "pwd" &&
      blocks[0].nextElementSibling?.localName === "p",
    () => `Close Markdown fence: ${article.innerHTML}`,
  );
  article.innerHTML = "<pre>one<br>two</pre>";
  caretAt(article.querySelector("pre").firstChild, 3);
  key(article, { key: "ArrowDown", code: "ArrowDown" });
  check(
    article.querySelector("pre").contains(selection.anchorNode) && article.querySelector("p") === null,
    "Down stays inside code when more lines follow",
  );
  caretAtEnd();
  key(article, { key: "ArrowDown", code: "ArrowDown" });
  const after = article.querySelector("pre").nextElementSibling;
  check(
    after?.localName === "p" && after.contains(selection.anchorNode),
    "Down exits the last code block",
  );
  article.innerHTML = "<pre>code</pre><p>Existing prose</p>";
  caretAtEnd(article.querySelector("pre"));
  key(article, { key: "ArrowDown", code: "ArrowDown" });
  const prose = article.querySelector("p");
  check(
    article.children.length === 2 && prose.contains(selection.anchorNode) && prose.textContent === "Existing prose",
    "Down moves into existing prose",
  );
}

// 8. The shortcut help, then finishing by a click outside.
{
  article.innerHTML = bodyBeforeLists;
  caretAtEnd();
  check(editing() && shown(formatBar), "Editing before shortcuts help");
  const help = $("[data-format-help]");
  const dialog = $("[data-format-shortcuts]");
  help.click();
  check(dialog.open, "Shortcuts help opens");
  dialog.dispatchEvent(new Event("cancel", { cancelable: true }));
  dialog.close();
  // The page refocuses the help button on the next frame.
  await nextFrame();
  key(help, { key: "Escape", code: "Escape" });
  check(editing() && shown(formatBar), "Esc closing shortcuts help keeps editing");
  $("aside").click();
  check(!editing() && !shown(formatBar), "Click outside to finish editing");
}

// 9. Renaming and a new note.
titleView.click();
check(document.activeElement === titleInput, "Click title to rename");
key(titleInput, { key: "Escape", code: "Escape" });
key(document.activeElement, { key: "е", code: "KeyT" });
check(document.activeElement === titleInput, "Rename shortcut on Russian layout");
key(titleInput, { key: "Escape", code: "Escape" });
key(document.activeElement, { key: "т", code: "KeyN", ...mod });
check(editing() && shown(formatBar) && document.activeElement === titleInput, "New note shortcut on Russian layout");
titleInput.value = "Prototype title";
input(titleInput);
article.innerHTML = "<p>Introduction</p><p>Searchable body</p>";
input(article);
key(article, { key: "л", code: "KeyK", ...mod });
check(!editing() && document.activeElement === search, "Search shortcut on Russian layout");
for (const [letter, code] of [
  ["у", "KeyE"],
  ["ы", "KeyS"],
  ["е", "KeyT"],
  ["р", "KeyH"],
]) {
  check(key(search, { key: letter, code }), "Search accepts Russian typing");
}

// 10. Search.
{
  search_for("Searchable body");
  const first = rows()[0];
  check(rowTitle(first) === "Prototype title", "Body match");
  check(first.querySelector("small").textContent.includes("Searchable body"), "Search excerpt includes later paragraph");
  search_for("body");
  check(rows()[0] === first, "Search reuses matching rows");
  first.click();
  check(
    search.value === "" && titleView.textContent === "Prototype title" && bodyText().includes("Searchable body"),
    "Open result and clear search",
  );
}

// 11. Version history.
{
  editButton.click();
  const row = currentRow();
  titleInput.focus();
  titleInput.value = "Draft title";
  input(titleInput);
  check(row !== null && row.isConnected && currentRow() === row, "Typing a title leaves the sidebar mounted");
  key(titleInput, { key: "Enter", code: "Enter" });
  check(
    window.notebookPendingEdits() === null && document.activeElement === article,
    "Return from the title saves the pending edit and focuses the body",
  );
  titleInput.value = "Second title";
  input(titleInput);
  article.innerHTML = "<p>Second body</p>";
  input(article);
  doneButton.click();
  editButton.click();
  titleInput.value = "Third title";
  input(titleInput);
  article.innerHTML = "<p>Third body</p>";
  input(article);
  doneButton.click();
  key(document.activeElement, { key: "р", code: "KeyH" });
  check(
    shown(historyPane) &&
      !shown(notesPane) &&
      !editing() &&
      versions().length === 4 &&
      versionTitle(versions()[1]) === "Second title" &&
      versionTitle(versions()[2]) === "Prototype title",
    "History in left pane",
  );
  key(versions()[0], { key: "ArrowDown", code: "ArrowDown" });
  check(
    document.activeElement === versions()[1] && bodyText().includes("Second body"),
    "Keyboard version preview",
  );
  versions()[2].click();
  check(bodyText().includes("Searchable body"), "Preview older version");
  versions()[0].click();
  check(bodyText().includes("Third body"), "Current unaffected by preview");
  key(versions()[0], { key: "Backspace", code: "Backspace", ...mod });
  check(versions().length === 4 && !deleteDialog.open, "Delete shortcut ignores current version");
  versions()[2].click();
  key(versions()[2], { key: "Enter", code: "Enter", ...mod });
  check(
    !shown(historyPane) && titleView.textContent === "Prototype title" && bodyText().includes("Searchable body"),
    "Restore older version",
  );
  key(document.activeElement, { key: "h", code: "KeyH" });
  check(shown(historyPane) && versionTitle(versions()[1]) === "Third title", "Preserve version before restore");
  versions()[1].click();
  key(versions()[1], { key: "Backspace", code: "Backspace", ...mod });
  check(
    deleteDialog.open && document.activeElement === deleteCancel && versions().length === 5,
    "Version deletion requires confirmation",
  );
  key(deleteCancel, { key: "Escape", code: "Escape" });
  check(!deleteDialog.open && versions().length === 5, "Cancel version deletion");
  key(versions()[1], { key: "Backspace", code: "Backspace", ...mod });
  key(document.activeElement, { key: "ArrowRight", code: "ArrowRight" });
  check(document.activeElement === deleteConfirm, "Arrow to confirm version deletion");
  key(document.activeElement, { key: "ArrowLeft", code: "ArrowLeft" });
  check(document.activeElement === deleteCancel, "Arrow back to cancel");
  key(document.activeElement, { key: "ArrowRight", code: "ArrowRight" });
  key(document.activeElement, { key: "Enter", code: "Enter" });
  check(
    !deleteDialog.open && versions().length === 4 && !versions().some((b) => versionTitle(b) === "Third title"),
    "Delete version",
  );
  key(document.activeElement, { key: "Escape", code: "Escape" });
  check(
    !shown(historyPane) && shown(notesPane) && titleView.textContent === "Prototype title",
    "Exit history and return to current note",
  );
}

// 12. Sorting.
{
  const checkedOption = () => sortMenu.querySelector('[aria-checked="true"]');
  key(sortButton, { key: "ArrowDown", code: "ArrowDown" });
  check(!sortMenu.hidden && document.activeElement === checkedOption(), "Focus active sort option");
  key(document.activeElement, { key: "ArrowDown", code: "ArrowDown" });
  check(document.activeElement?.dataset.order === "newest", "Move through sort options");
  key(document.activeElement, { key: "Escape", code: "Escape" });
  check(
    sortMenu.hidden && document.activeElement === sortButton && checkedOption()?.dataset.order === "updated",
    "Cancel sorting and return focus",
  );
  key(sortButton, { key: "ArrowDown", code: "ArrowDown" });
  search.focus();
  check(sortMenu.hidden, "Dismiss sort menu when focusing search");
  key(search, { key: "Escape", code: "Escape" });
  key(sortButton, { key: "ArrowDown", code: "ArrowDown" });
  key(document.activeElement, { key: "End", code: "End" });
  key(document.activeElement, { key: "Enter", code: "Enter" });
  check(sortLabel.textContent === "Title A–Z" && document.activeElement === sortButton, "Choose a sort option and return focus");
  key(sortButton, { key: "ArrowDown", code: "ArrowDown" });
  key(document.activeElement, { key: "Home", code: "Home" });
  key(document.activeElement, { key: "Enter", code: "Enter" });
  check(sortLabel.textContent === checkedOption()?.textContent, "Sort label matches reset option");
  currentRow().focus();
  for (const order of ["newest", "oldest", "title", "updated", "newest", "oldest", "title"]) {
    key(document.activeElement, { key: "ы", code: "KeyS" });
    const label = sortMenu.querySelector(`[data-order="${order}"]`).textContent;
    check(
      checkedOption()?.dataset.order === order && sortLabel.textContent === label,
      `Sort shortcut cycles to ${order}`,
    );
  }
  check(document.activeElement.textContent.startsWith("Prototype title"), "Sort preserves note focus");
  check(rows()[0] === document.activeElement, "Title sort");
}

// 13. Keyboard navigation of the list.
{
  document.activeElement?.blur();
  $("footer").click();
  check(document.activeElement === document.body, "Bottom bar focus setup");
  key(document.body, { key: "ArrowDown", code: "ArrowDown" });
  check(rowTitle(currentRow()) === "Welcome to Notebook", "Keyboard navigation");
  check(document.activeElement === currentRow(), "Keyboard navigation restores note focus");
  const steps = [
    ["Home", "Prototype title", "Home selects the first note"],
    ["PageDown", "Welcome to Notebook", "Page Down selects the next page"],
    ["PageUp", "Prototype title", "Page Up selects the previous page"],
    ["End", "Welcome to Notebook", "End selects the last note"],
  ];
  for (const [name, title, message] of steps) {
    key(document.activeElement, { key: name, code: name });
    check(rowTitle(currentRow()) === title && document.activeElement === currentRow(), message);
  }
  key(document.activeElement, { key: "Enter", code: "Enter" });
  check(document.activeElement === article && !editing(), "Return enters the read-only note");
  key(article, { key: "ArrowRight", code: "ArrowRight", shiftKey: true });
  check(selection.toString() === "S", "Extend the note selection with the keyboard");
  key(article, { key: "ф", code: "KeyA", ...mod });
  const flat = (text) => text.replace(/\s+/g, " ").trim();
  check(
    flat(selection.toString()) === flat(bodyText()),
    () => `Select note text on Russian layout: ${JSON.stringify(selection.toString())}`,
  );
  key(article, { key: "Escape", code: "Escape" });
  check(document.activeElement === currentRow(), "Escape returns to the note list");
}

// 14. New notes and deletion.
{
  key(document.activeElement, { key: "n", code: "KeyN", ...mod });
  article.innerHTML = "<p>Timestamp note</p>";
  input(article);
  doneButton.click();
  check(/\p{N}/u.test(titleView.textContent), "Timestamp title");
  key(document.activeElement, { key: "n", code: "KeyN", ...mod });
  titleInput.value = "! Delete me";
  input(titleInput);
  article.innerHTML = "<p>Disposable note</p>";
  input(article);
  doneButton.click();
  check(rowTitle(rows()[0]) === "! Delete me", "Top note deletion setup");
  window.notebookHasSync = true;
  currentRow().focus();
  key(document.activeElement, { key: "Backspace", code: "Backspace", ...mod });
  const listed = () => rows().some((row) => rowTitle(row) === "! Delete me");
  check(deleteDialog.open && listed(), "Note deletion requires confirmation");
  check(
    $("#delete-description").textContent.includes("Older encrypted copies may remain in your sync storage."),
    "Deletion explains encrypted sync retention",
  );
  key(deleteCancel, { key: "Enter", code: "Enter" });
  check(!deleteDialog.open && listed(), "Cancel note deletion");
  $("[data-note-delete]").click();
  key(document.activeElement, { key: "Tab", code: "Tab" });
  check(document.activeElement === deleteConfirm, "Tab to confirm note deletion");
  key(document.activeElement, { key: "Tab", code: "Tab", shiftKey: true });
  check(document.activeElement === deleteCancel, "Shift+Tab back to cancel");
  key(document.activeElement, { key: "Tab", code: "Tab" });
  key(document.activeElement, { key: "Enter", code: "Enter" });
  check(!deleteDialog.open && !listed(), "Delete note");
  const first = rows()[0];
  check(
    document.activeElement === first && currentRow() === first,
    "Deletion selects the next visible note",
  );
}

// 15. Search preview.
{
  search_for("note");
  check(rows().length === 2 && bodyText().includes("Timestamp note"), "Initial search preview");
  key(search, { key: "ArrowDown", code: "ArrowDown" });
  check(
    titleView.textContent === "Welcome to Notebook" && document.activeElement === search && search.value === "note",
    "Preview next result without losing search focus",
  );
  key(search, { key: "ArrowUp", code: "ArrowUp" });
  check(bodyText().includes("Timestamp note"), "Preview previous result");
  search.value = "note timestamp";
  input(search);
  check(rows().length === 1, "Refine search with another word");
  key(search, { key: "Escape", code: "Escape" });
  check(
    search.value === "" && document.activeElement === currentRow() && bodyText().includes("Timestamp note"),
    "Cancel search preview and focus the selected note",
  );
  search_for("note");
  key(search, { key: "ArrowDown", code: "ArrowDown" });
  key(search, { key: "Enter", code: "Enter" });
  check(titleView.textContent === "Welcome to Notebook" && search.value === "", "Open previewed result");
  checkDates(welcome.created, null);
}

// 16. The sync lock.
const anchor = { id: "sync-anchor", title: "Read during sync", body: "<p>Original</p>", created: 1, updated: 1 };
const other = { id: "sync-other", title: "Other", body: "<p>Other</p>", created: 2, updated: 2 };
{
  window.notebookSetSyncing(true);
  key(document.activeElement, { key: "e", code: "KeyE" });
  check(!editing() && shown(syncProgress) && editButton.disabled, "Sync header and edit lock");
  check(window.notebookApplySyncedNotes([anchor]), "Apply sync notes while reading");
  search_for("Read during sync");
  check(
    window.notebookApplySyncedNotes([other, { ...anchor, body: "<p>Refreshed</p>", updated: 3 }]) &&
      search.value === "Read during sync" &&
      document.activeElement === search &&
      bodyText().includes("Refreshed"),
    "Sync keeps note and search active",
  );
  checkDates(1, 3);
  window.notebookSetSyncing(false);
  check(!shown(syncProgress) && !editButton.disabled && !editing(), "Sync restores editing");
  key(search, { key: "Escape", code: "Escape" });
}

// 17. The image preview.
{
  const gif = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  const imageBody = `<p><img src="${gif}" alt="sample.gif"></p>`;
  check(
    window.notebookApplySyncedNotes([other, { ...anchor, body: imageBody, updated: 3 }]),
    "Load image note",
  );
  const image = article.querySelector("img");
  image?.focus();
  check(image !== null && document.activeElement === image, "Image can receive keyboard focus");
  key(image, { key: " ", code: "Space" });
  const close = $("[data-image-close]");
  const exportButton = $("[data-image-export]");
  check(
    imagePreview.open && document.activeElement === close && $("[data-image-preview] img").src === image.src,
    "Preview focused image",
  );
  let exports = 0;
  const catchExport = (e) => {
    if (e.target !== exportButton) return;
    exports++;
    e.stopPropagation();
    e.preventDefault();
  };
  imagePreview.addEventListener("click", catchExport, true);
  key(document.activeElement, { key: "ы", code: "KeyS", ...mod });
  imagePreview.removeEventListener("click", catchExport, true);
  check(exports === 1, "Export image shortcut on Russian layout");
  key(document.activeElement, { key: "Tab", code: "Tab" });
  check(document.activeElement === exportButton, "Tab to image export");
  key(document.activeElement, { key: "Escape", code: "Escape" });
  check(!imagePreview.open && document.activeElement === image, "Restore image focus");
  image.click();
  check(imagePreview.open, "Preview clicked image");
  key(document.activeElement, { key: "Escape", code: "Escape" });
  editButton.click();
  const before = article.innerHTML;
  article.querySelector("img").click();
  check(editing() && !imagePreview.open && article.innerHTML === before, "Preview controls stay out of note content");
  key(article, { key: "Escape", code: "Escape" });
}

// 18. Hashtags.
{
  const taggedBody = "<p>Checklist #<b>Travel</b> #travel #Japan #Road_Trip</p>";
  check(
    window.notebookApplySyncedNotes([
      { ...anchor, title: "Packing", body: taggedBody, updated: 3 },
      { ...other, title: "Packing", body: "<p>Checklist #Traveler #japan</p>" },
      {
        id: "one-tag",
        title: "Other",
        body: "<p>Checklist #travel #Sailing #Tokyo #Winter #Zebra</p>",
        created: 4,
        updated: 4,
      },
    ]),
    "Load tagged notes",
  );
  const chipsOf = (row) => [...row.querySelectorAll(".note-row-tags span")].map((chip) => chip.textContent);
  const tagged = rows().find((row) => chipsOf(row).includes("#Road_Trip"));
  const chipRow = tagged?.querySelector(".note-row-tags");
  const chip = chipRow?.querySelector("span");
  check(
    tagged !== undefined &&
      chipsOf(tagged).join(" ") === "#Travel #Japan #Road_Trip" &&
      chipRow.querySelector("a, button, input, [tabindex]") === null &&
      getComputedStyle(chip).backgroundColor === "rgb(32, 53, 47)" &&
      getComputedStyle(chip).color === "rgb(130, 251, 156)",
    () => `Hashtag chips on note card: ${tagged ? chipsOf(tagged).join(" ") : "no row"}`,
  );
  check(
    rows().every((row) => chipsOf(row).length > 0 || !shown(row.querySelector(".note-row-tags"))),
    "Untagged note card shows an empty tag row",
  );
  const tags = () => [...tagCounts.querySelectorAll("[data-tag]")];
  check(
    tagPanel.previousElementSibling === list &&
      getComputedStyle(list).overflowY === "auto" &&
      getComputedStyle(tagCounts).overflowY === "auto" &&
      tags().length === 6 &&
      shown(tagMore) &&
      tagMore.getAttribute("aria-expanded") === "false",
    "Sidebar layout and first six tags",
  );
  tagMore.click();
  check(
    tags().length === 8 && tagMore.getAttribute("aria-expanded") === "true" && document.activeElement === tags()[6],
    () =>
      `Show more tags: count ${tags().length}, expanded ${tagMore.getAttribute("aria-expanded")}, focus ${(
        document.activeElement?.outerHTML ?? ""
      ).slice(0, 200)}`,
  );
  tagMore.click();
  check(tags().length === 6 && document.activeElement === tagMore, "Collapse the tag list");
  key(tagMore, { key: "Home", code: "Home" });
  check(document.activeElement === tags()[0], "Home focuses first sidebar tag");
  key(document.activeElement, { key: "ArrowDown", code: "ArrowDown" });
  check(document.activeElement === tags()[1], "Arrow navigation between sidebar tags");
  key(document.activeElement, { key: "End", code: "End" });
  check(document.activeElement === tagMore, "End reaches More");
  const titleTags = () => [...$$("[data-note-tags] a")];
  const travel = () => tagCounts.querySelector('[data-tag="#travel"]');
  check(
    titleTags().map((link) => link.textContent).join(" ") === "#Travel #Japan #Road_Trip" &&
      travel()?.querySelector("span:last-child")?.textContent === "2",
    "Distinct tags and note counts",
  );
  search_for("packing checklist #TRAVEL #japan");
  check(
    rows().length === 1 && bodyText().includes("#Road_Trip"),
    () => `Combined exact tag and text search: ${rows().length} results, preview ${bodyText()}`,
  );
  rows()[0].click();
  check(search.value === "packing checklist #TRAVEL #japan", "Opening a tagged search result keeps the filter");
  titleTags()[1].click();
  check(
    search.value === "packing checklist #TRAVEL" && document.activeElement === search,
    "Title tag toggles inside the current search",
  );
  const inline = [...article.querySelectorAll("a")].find(
    (link) => (link.getAttribute("aria-label") ?? link.textContent) === "#Travel",
  );
  inline?.click();
  check(inline !== undefined && search.value === "packing checklist" && rows().length === 2, "Inline tag across formatting");
  travel().click();
  check(rows().length === 1 && travel()?.getAttribute("aria-pressed") === "true", "Panel filters notes");
  editButton.click();
  check(
    editing() && article.innerHTML === taggedBody && !shown($("[data-note-tags]")),
    "Tags remain editable as plain note text",
  );
  article.innerHTML = "<p>Checklist #Road</p>";
  caretAtEnd();
  // Typed through an input method: the list opens when the composition ends,
  // with no timer between. These notes exist only on the page, so the script
  // must never yield while a typing save is pending: under load the page's
  // save timer could fire first and save a note the vault does not hold.
  article.dispatchEvent(new InputEvent("input", { bubbles: true, isComposing: true }));
  article.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "#Road" }));
  const options = () => [...tagCompletion.querySelectorAll('[role="option"]')];
  check(shown(tagCompletion) && options()[0]?.textContent === "#Road_Trip", "Suggest an existing tag by prefix");
  key(article, { key: "ArrowDown", code: "ArrowDown" });
  key(article, { key: "Enter", code: "Enter" });
  check(!shown(tagCompletion) && bodyText().includes("#Road_Trip"), "Insert tag suggestion");
  article.innerHTML = taggedBody;
  key(article, { key: "Escape", code: "Escape" });
}
return true;
