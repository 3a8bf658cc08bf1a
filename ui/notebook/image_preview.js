// Images in the reading view: preview controls and the preview dialog.
// Shared state written here: none.

import { originalSource } from './shown_pictures.js';

export const install = (page) => {
  const { shared, act, el, isMac, post, primary, shortcutLetter } = page;
  let imageTrigger = null;
  const IMAGE_ATTRIBUTES = ['tabindex', 'role', 'aria-haspopup', 'aria-keyshortcuts', 'aria-label', 'title'];
  // A source that resolves to an image data URL, read from the attribute: the
  // resolved `src` of a picture is a fresh parse of all its megabytes.
  const IMAGE_SOURCE = /^[\u0000-\u0020]*data:image\//i;
  const updateImageControls = () => {
    for (const img of el.body.querySelectorAll('img')) {
      const saved = shared.imageControls.get(img);
      if (shared.editing) {
        if (!saved) continue;
        for (const [name, value] of saved) {
          if (value === null) img.removeAttribute(name);
          else img.setAttribute(name, value);
        }
        shared.imageControls.delete(img);
      } else if (!saved && IMAGE_SOURCE.test(img.getAttribute('src') ?? '')) {
        shared.imageControls.set(img, IMAGE_ATTRIBUTES.map((name) => [name, img.getAttribute(name)]));
        const alt = img.getAttribute('alt') ?? '';
        img.setAttribute('tabindex', '0');
        img.setAttribute('role', 'button');
        img.setAttribute('aria-haspopup', 'dialog');
        img.setAttribute('aria-keyshortcuts', 'Space');
        img.setAttribute('aria-label', alt !== '' ? `Preview ${alt}` : 'Preview image');
        img.setAttribute('title', 'Preview image · Space');
      }
    }
    act.updateVideoControls();
  };
  const hasImageControls = (target) => target instanceof HTMLImageElement && shared.imageControls.has(target) &&
    el.body.contains(target);

  const showImagePreview = (img) => {
    imageTrigger = img;
    img.focus();
    el.previewImage.setAttribute('src', originalSource(img.getAttribute('src') ?? ''));
    el.previewImage.alt = img.getAttribute('alt') ?? '';
    el.imagePreview.showModal();
    el.imageClose.focus();
  };
  const closeImagePreview = () => {
    if (el.imagePreview.open) el.imagePreview.close();
    el.previewImage.removeAttribute('src');
    el.previewImage.alt = '';
    const trigger = imageTrigger;
    imageTrigger = null;
    trigger?.focus();
  };
  el.imageClose.addEventListener('click', closeImagePreview);
  el.imagePreview.addEventListener('cancel', (e) => {
    e.preventDefault();
    closeImagePreview();
  });
  el.imageExport.addEventListener('click', () => {
    const src = el.previewImage.getAttribute('src') ?? '';
    const m = /^data:image\/([A-Za-z0-9]+(?:[.+-][A-Za-z0-9]+)*)[;,]/i.exec(src);
    const subtype = m ? m[1].toLowerCase() : '';
    const extension = { jpeg: 'jpg', 'svg+xml': 'svg', 'x-icon': 'ico' }[subtype] ?? subtype;
    const alt = (el.previewImage.getAttribute('alt') ?? '').trim();
    const name = alt !== '' ? alt : subtype !== '' ? `Image.${extension}` : 'Image';
    el.imageExport.focus();
    post('attachment', { name, url: src });
  });
  el.imagePreview.addEventListener('keydown', (e) => {
    if (e.isComposing || e.altKey || (isMac ? e.ctrlKey : e.metaKey)) return;
    if (primary(e)) {
      if (shortcutLetter(e) !== 's' || e.shiftKey) return;
      if (!e.repeat) el.imageExport.click();
    } else {
      switch (e.key) {
        case 'Tab': (document.activeElement === el.imageClose ? el.imageExport : el.imageClose).focus(); break;
        case 'ArrowLeft': case 'ArrowUp': el.imageClose.focus(); break;
        case 'ArrowRight': case 'ArrowDown': el.imageExport.focus(); break;
        case 'Escape': closeImagePreview(); break;
        default: return;
      }
    }
    e.preventDefault();
    e.stopPropagation();
  });

  Object.assign(act, { updateImageControls, hasImageControls, showImagePreview, closeImagePreview });
};
