// The editing surface: the caret's block, the web view's commands, the format
// bar's pressed states and the code input rules.
// Shared state written here: none.

// The blocks the caret can sit in.
export const BLOCK_SELECTOR = 'p, div, li, blockquote, pre, h1, h2, h3, h4, h5, h6';
// The formats a caret carries into what is typed next.
const CARET_FORMATS = ['bold', 'italic', 'underline', 'strikeThrough'];
const LIST_COMMANDS = new Set(['insertUnorderedList', 'insertOrderedList']);

export const install = (page) => {
  const { shared, act, el, elementOf, formatControls, inBody } = page;
  const currentBlock = () => {
    const selection = document.getSelection();
    if (!selection?.rangeCount || !selection.isCollapsed || !inBody(selection.anchorNode)) return null;
    const block = elementOf(selection.anchorNode).closest(BLOCK_SELECTOR);
    return block && el.body.contains(block) && block !== el.body ? block : el.body;
  };
  // The text of a block from its start to the caret, each br read as a line break.
  const textOf = (fragment) => {
    let text = '';
    const walker = document.createTreeWalker(fragment, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeType === Node.TEXT_NODE) text += node.data;
      else if (node.localName === 'br') text += '\n';
    }
    return text;
  };
  const textBeforeCaret = (block) => {
    const selection = document.getSelection();
    const range = document.createRange();
    range.selectNodeContents(block);
    range.setEnd(selection.anchorNode, selection.anchorOffset);
    return textOf(range.cloneContents());
  };
  const caretInto = (element, atEnd = false) => {
    const selection = document.getSelection();
    selection.collapse(element, atEnd ? element.childNodes.length : 0);
  };
  const queryState = (command) => {
    try {
      return document.queryCommandState(command);
    } catch {
      return false;
    }
  };
  const execute = (command, value = null) => {
    try {
      return document.execCommand(command, false, value);
    } catch {
      return false;
    }
  };
  // The inline formats the person turned on or off at the caret, kept while
  // the caret moves only by what is typed, as the engine keeps them for the
  // next character. The engine does not always report them (an underline
  // turned off at the end of underlined text still reads as on) and its list
  // commands drop them: a new line then takes the format of the line above
  // (an empty "<u><br></u>"), and every line typed after it too.
  let caretFormats = null; // { formats: Map(format -> on), node, offset }
  const caretPoint = () => {
    const selection = document.getSelection();
    return selection?.rangeCount && selection.isCollapsed && inBody(selection.anchorNode)
      ? { node: selection.anchorNode, offset: selection.anchorOffset } : null;
  };
  const formatsAtCaret = () => {
    const point = caretPoint();
    return caretFormats && point?.node === caretFormats.node && point.offset === caretFormats.offset
      ? caretFormats.formats : null;
  };
  const keepFormatsAtCaret = (formats) => {
    const point = caretPoint();
    caretFormats = formats && point ? { formats, ...point } : null;
  };
  // Typing moves the caret and keeps the formats; any other move ends them
  // (the selection's change is announced after the input that made it).
  el.body.addEventListener('input', () => {
    if (caretFormats) keepFormatsAtCaret(caretFormats.formats);
  });
  document.addEventListener('selectionchange', () => {
    if (caretFormats && !formatsAtCaret()) caretFormats = null;
  });
  const stateAtCaret = (format) => formatsAtCaret()?.get(format) ?? queryState(format);

  const run = (command, value = null) => {
    if (!caretPoint()) return execute(command, value);
    if (CARET_FORMATS.includes(command)) {
      const formats = new Map(formatsAtCaret() ?? []).set(command, !stateAtCaret(command));
      const done = execute(command, value);
      keepFormatsAtCaret(formats);
      return done;
    }
    return LIST_COMMANDS.has(command) ? keepCaretFormats(() => execute(command, value)) : execute(command, value);
  };
  // Makes a change of the caret's block (a list or checklist), then puts back
  // the formats the person set at the caret.
  const keepCaretFormats = (change) => {
    const kept = formatsAtCaret();
    const result = change();
    if (!kept || !caretPoint()) return result;
    for (const [format, on] of kept) if (queryState(format) !== on) execute(format);
    keepFormatsAtCaret(kept);
    return result;
  };

  const controlFor = (command, value) => formatControls.find((c) => c.dataset.format === command &&
    (value === undefined || c.dataset.value === value));
  const updateFormatting = () => {
    const selection = document.getSelection();
    const inEditor = shared.editing && selection?.rangeCount > 0 && inBody(selection.anchorNode) && inBody(selection.focusNode);
    const anchorItem = inEditor ? elementOf(selection.anchorNode).closest('li') : null;
    const inChecklist = inEditor && act.isChecklistItem(anchorItem) && el.body.contains(anchorItem);
    let block = '';
    if (inEditor) {
      try {
        block = String(document.queryCommandValue('formatBlock')).toLowerCase();
      } catch {
        block = '';
      }
    }
    for (const control of formatControls) {
      const command = control.dataset.format;
      if (command === 'createLink' || command === 'insertHorizontalRule') continue;
      let pressed = false;
      if (inEditor) {
        if (command === 'insertChecklist') pressed = inChecklist;
        else if (command === 'insertUnorderedList' || command === 'insertOrderedList') pressed = !inChecklist && queryState(command);
        else if (command === 'formatBlock') pressed = block === control.dataset.value;
        else pressed = CARET_FORMATS.includes(command) ? stateAtCaret(command) : queryState(command);
      }
      if (control.getAttribute('aria-pressed') !== String(pressed)) control.setAttribute('aria-pressed', String(pressed));
    }
  };

  const leaveCodeBlock = (block) => {
    const next = block.nextElementSibling;
    if (next && (next.localName === 'p' || next.localName === 'div')) {
      caretInto(next);
    } else {
      const paragraph = document.createElement('p');
      paragraph.append(document.createElement('br'));
      block.after(paragraph);
      caretInto(paragraph);
      act.saveStructure();
    }
    updateFormatting();
  };
  const codeBlockOfCaret = () => {
    const block = currentBlock();
    const pre = block ? elementOf(block).closest('pre') : null;
    return pre && el.body.contains(pre) ? pre : null;
  };

  const applyMarkdownCode = (e) => {
    const block = currentBlock();
    if (!block) return false;
    const selection = document.getSelection();
    const pre = codeBlockOfCaret();
    if (pre) {
      if (e.key !== 'Enter') return false;
      const lines = textBeforeCaret(pre).split('\n');
      if (lines.at(-1) === '```') {
        for (let i = 0; i < 3; i++) selection.modify('extend', 'backward', 'character');
        selection.getRangeAt(0).deleteContents();
        leaveCodeBlock(pre);
      } else {
        run('insertLineBreak');
      }
      updateFormatting();
      return true;
    }
    if (e.key === 'Enter') {
      const before = textBeforeCaret(block);
      if (before !== textOf(block) || !/^```[A-Za-z0-9_+.-]*$/.test(before)) return false;
      const range = document.createRange();
      range.selectNodeContents(block);
      selection.removeAllRanges();
      selection.addRange(range);
      run('delete');
      run('formatBlock', 'pre');
      updateFormatting();
      return true;
    }
    // A closing backtick turns the text since the last backtick into code.
    const node = selection.anchorNode;
    if (node?.nodeType !== Node.TEXT_NODE || node.parentElement?.closest('code')) return false;
    const text = node.data.slice(0, selection.anchorOffset);
    const open = text.lastIndexOf('`');
    if (open < 0 || open === text.length - 1) return false;
    const inner = text.slice(open + 1);
    if (/^\s/.test(inner) || /\n/.test(inner) || (open > 0 && /[`\\]/.test(text[open - 1]))) return false;
    const range = document.createRange();
    range.setStart(node, open);
    range.setEnd(node, selection.anchorOffset);
    range.deleteContents();
    const code = document.createElement('code');
    code.textContent = inner;
    const guard = document.createTextNode('\u200b');
    range.insertNode(guard);
    range.insertNode(code);
    selection.collapse(guard, 1);
    act.saveStructure();
    updateFormatting();
    return true;
  };

  const leaveCodeOnArrowDown = () => {
    const pre = codeBlockOfCaret();
    if (!pre) return false;
    const selection = document.getSelection();
    const range = document.createRange();
    range.selectNodeContents(pre);
    range.setStart(selection.anchorNode, selection.anchorOffset);
    const rest = textOf(range.cloneContents());
    if (rest.replaceAll('\n', '') !== '' || rest.length > 1) return false;
    leaveCodeBlock(pre);
    return true;
  };

  Object.assign(act, { currentBlock, textOf, textBeforeCaret, caretInto, queryState, run, keepCaretFormats, controlFor, updateFormatting, leaveCodeBlock, codeBlockOfCaret, applyMarkdownCode, leaveCodeOnArrowDown });
};
