// Tag suggestions while typing a #tag in the body.
// Shared state written here: suggestionsDismissed.

export const install = (page) => {
  const { shared, act, editable, el, inBody } = page;
  let suggestionRange = null;
  let suggestionHighlight = -1;
  let suggestionTimer = null;
  let suggestionKey = '';
  const suggestionsShown = () => !el.tagCompletion.hidden;
  const suggestionOptions = () => [...el.suggestions.querySelectorAll('[role="option"]')];
  const hideTagSuggestions = () => {
    if (!suggestionsShown()) return;
    el.tagCompletion.hidden = true;
    suggestionRange = null;
    suggestionKey = '';
    el.body.removeAttribute('aria-activedescendant');
    el.body.removeAttribute('aria-controls');
  };
  const highlightSuggestion = (position) => {
    suggestionHighlight = position;
    suggestionOptions().forEach((option, i) => option.setAttribute('aria-selected', String(i === position)));
    if (position >= 0) el.body.setAttribute('aria-activedescendant', `tag-suggestion-${position}`);
    else el.body.removeAttribute('aria-activedescendant');
  };
  const TAG_CHAR = /[\p{L}\p{M}\p{Nd}_]/u;
  const updateTagSuggestions = () => {
    clearTimeout(suggestionTimer);
    suggestionTimer = null;
    if (shared.suggestionsDismissed || !editable() || document.activeElement !== el.body) return;
    const selection = document.getSelection();
    const node = selection?.anchorNode;
    if (!selection?.isCollapsed || node?.nodeType !== Node.TEXT_NODE || !inBody(node) || shared.knownTags.length === 0) {
      hideTagSuggestions();
      return;
    }
    const caret = selection.anchorOffset;
    const text = node.data.slice(Math.max(0, caret - (shared.longestTagLength + 2)), caret);
    const m = /#[\p{L}\p{M}\p{Nd}_]*$/u.exec(text);
    const start = m ? caret - (text.length - m.index) : -1;
    const before = start > 0 ? node.data[start - 1] : '';
    if (!m || (before !== '' && (TAG_CHAR.test(before) || before === '#'))) {
      hideTagSuggestions();
      return;
    }
    const query = m[0].toLowerCase();
    const candidates = shared.knownTags.filter((t) => t.key.startsWith(query) && t.key !== query).slice(0, 6);
    if (candidates.length === 0) {
      hideTagSuggestions();
      return;
    }
    let end = caret;
    while (end < node.data.length && TAG_CHAR.test(node.data[end])) end++;
    const key = candidates.map((t) => t.display).join('\u0000');
    if (suggestionsShown() && suggestionRange?.startContainer === node && suggestionRange.startOffset === start &&
      suggestionRange.endOffset === end && suggestionKey === key) return;
    suggestionRange = document.createRange();
    suggestionRange.setStart(node, start);
    suggestionRange.setEnd(node, end);
    suggestionKey = key;
    el.body.setAttribute('aria-controls', 'tag-suggestions');
    el.suggestions.replaceChildren(...candidates.map((tag, i) => {
      const option = document.createElement('div');
      option.id = `tag-suggestion-${i}`;
      option.setAttribute('role', 'option');
      option.setAttribute('aria-selected', 'false');
      option.textContent = tag.display;
      option.addEventListener('mousedown', (e) => e.preventDefault());
      option.addEventListener('click', () => insertSuggestion(tag.display));
      return option;
    }));
    highlightSuggestion(-1);
    el.tagCompletion.hidden = false;
    const caretRange = selection.getRangeAt(0);
    const box = caretRange.getClientRects()[0] ?? caretRange.getBoundingClientRect();
    const width = el.tagCompletion.offsetWidth;
    const height = el.tagCompletion.offsetHeight;
    el.tagCompletion.style.left = `${Math.max(4, Math.min(box.left, window.innerWidth - width - 8))}px`;
    el.tagCompletion.style.top = `${box.bottom + height <= window.innerHeight ? box.bottom : Math.max(4, box.top - height)}px`;
  };
  const queueTagSuggestions = () => {
    clearTimeout(suggestionTimer);
    suggestionTimer = setTimeout(updateTagSuggestions, 90);
  };
  const insertSuggestion = (tag) => {
    const range = suggestionRange;
    if (!range) return;
    const selection = document.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    hideTagSuggestions();
    act.run('insertText', `${tag} `);
    act.queueTypingSave();
  };
  const suggestionKeys = (e) => {
    if (suggestionsShown() && suggestionTimer !== null && ['ArrowDown', 'ArrowUp', 'Enter'].includes(e.key)) updateTagSuggestions();
    if (!suggestionsShown()) return false;
    const count = suggestionOptions().length;
    switch (e.key) {
      case 'ArrowDown': highlightSuggestion(suggestionHighlight < 0 || suggestionHighlight >= count - 1 ? 0 : suggestionHighlight + 1); return true;
      case 'ArrowUp': highlightSuggestion(suggestionHighlight <= 0 ? count - 1 : suggestionHighlight - 1); return true;
      case 'Enter':
        if (suggestionHighlight < 0) return false;
        insertSuggestion(suggestionOptions()[suggestionHighlight].textContent);
        return true;
      case 'Escape':
        shared.suggestionsDismissed = true;
        hideTagSuggestions();
        return true;
      default: return false;
    }
  };

  Object.assign(act, { suggestionsShown, hideTagSuggestions, updateTagSuggestions, queueTagSuggestions, suggestionKeys });
};
