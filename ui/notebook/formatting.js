// The format bar: its shortcuts dialog, the link prompt, applying a format,
// and pasting (files to attachments, text without formatting).
// Shared state written here: none.

export const install = (page) => {
  const { shared, act, editable, el, formatControls, inBody, media } = page;
  let linkRange = null;
  // Formatting-shortcuts dialog.
  el.formatHelp.addEventListener('click', () => {
    el.formatShortcuts.showModal();
    el.formatShortcutsClose.focus();
  });
  el.formatShortcutsClose.addEventListener('click', () => {
    el.formatShortcuts.close();
    el.formatHelp.focus();
  });
  el.formatShortcuts.addEventListener('cancel', () => requestAnimationFrame(() => el.formatHelp.focus()));

  // The link prompt.
  const openLinkPrompt = () => {
    const selection = document.getSelection();
    linkRange = selection?.rangeCount && inBody(selection.anchorNode) ? selection.getRangeAt(0).cloneRange() : null;
    el.moreMenu.open = false;
    el.linkInput.value = 'https://';
    el.linkPrompt.showModal();
    el.linkInput.focus();
    el.linkInput.select();
  };
  const restoreLinkRange = () => {
    el.body.focus({ preventScroll: true });
    if (linkRange && inBody(linkRange.startContainer)) {
      const selection = document.getSelection();
      selection.removeAllRanges();
      selection.addRange(linkRange);
    }
  };
  // The prompt ends synchronously, so the link is in place when it closes.
  const endLinkPrompt = (inserting) => {
    if (!el.linkPrompt.open) return;
    el.linkPrompt.close();
    let url = null;
    if (inserting) {
      try {
        const parsed = new URL(el.linkInput.value.trim());
        if (['https:', 'http:', 'mailto:'].includes(parsed.protocol)) url = parsed.href;
      } catch {
        url = null;
      }
    }
    restoreLinkRange();
    linkRange = null;
    if (url !== null && editable()) {
      act.run('createLink', url);
      finishFormat(act.controlFor('createLink'));
    }
  };
  el.linkCancel.addEventListener('click', () => endLinkPrompt(false));
  el.linkPrompt.querySelector('form').addEventListener('submit', (e) => {
    e.preventDefault();
    endLinkPrompt(true);
  });
  el.linkPrompt.addEventListener('cancel', (e) => {
    e.preventDefault();
    endLinkPrompt(false);
  });
  el.linkPrompt.addEventListener('keydown', (e) => {
    const buttons = [el.linkCancel, el.linkSubmit];
    const at = buttons.indexOf(document.activeElement);
    if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && at >= 0) {
      e.preventDefault();
      buttons[(at + 1) % 2].focus();
    } else if (e.key === 'Enter' && document.activeElement === el.linkInput && !e.isComposing) {
      e.preventDefault();
      endLinkPrompt(true);
    }
  });

  const finishFormat = (control) => {
    act.updateFormatting();
    if (control && el.moreMenu.contains(control)) el.moreMenu.open = false;
  };
  const applyFormat = (control) => {
    if (!editable() || !control) return;
    const command = control.dataset.format;
    const value = control.dataset.value;
    if (command === 'createLink') {
      openLinkPrompt();
      return;
    }
    el.body.focus({ preventScroll: true });
    const pre = command === 'formatBlock' && value === 'pre' && document.getSelection()?.isCollapsed
      ? act.codeBlockOfCaret() : null;
    if (pre) act.leaveCodeBlock(pre);
    else if (command === 'insertChecklist') act.keepCaretFormats(act.toggleChecklist);
    else if ((command === 'insertUnorderedList' || command === 'insertOrderedList') &&
      act.selectedItems().some(act.isChecklistItem)) act.keepCaretFormats(() => act.convertChecklist(command));
    else act.run(command, value ?? null);
    finishFormat(control);
  };
  el.moreMenu.querySelector('summary').addEventListener('mousedown', (e) => e.preventDefault());
  for (const control of formatControls) {
    control.addEventListener('mousedown', (e) => e.preventDefault());
    control.addEventListener('click', () => applyFormat(control));
  }

  // Paste: files go to the attachments, text goes in without formatting.
  const escapeHtml = (text) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;').replaceAll("'", '&#39;');
  el.body.addEventListener('paste', (e) => {
    e.preventDefault();
    if (!editable()) return;
    const data = e.clipboardData;
    const file = data?.files?.[0];
    if (file) {
      act.pasteFile(file);
      return;
    }
    if (data && [...data.types].includes('text/uri-list')) {
      const list = data.getData('text/uri-list');
      if (/^file:/im.test(list)) {
        act.pasteCopiedFile(list);
        return;
      }
      // Some engines name the type but withhold local file addresses: the
      // native side reads the list, and nothing of it is pasted as text.
      if (list === '') {
        act.pasteWithheldFiles();
        return;
      }
    }
    const text = data?.getData('text/plain') ?? '';
    if (text === '') {
      if (media) act.askNativeClipboard(() => undefined);
      return;
    }
    let block = '';
    try {
      block = String(document.queryCommandValue('formatBlock')).toLowerCase();
    } catch {
      block = '';
    }
    if (block === 'pre') act.run('insertHTML', text.split(/\r\n|\r|\n/).map(escapeHtml).join('<br>'));
    else act.run('insertText', text);
  });

  Object.assign(act, { applyFormat });
};
