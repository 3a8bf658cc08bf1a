// The vault-full notice: the native side says when a save is refused for
// size ("tarnix://vault-full", through the bridge) and when a batch is
// written. The notice sits between the panes and the footer and never takes
// the keyboard: it may come in the middle of a word, and every key typed goes
// on reaching the note. Dismissed, it stays away until saves go through and
// the vault is full again. In a small window it keeps to two lines (its title
// and the start of the message); "More" shows the whole message.

export const install = (page) => {
  const { shared, act, el } = page;
  let dismissed = false;
  const notice = page.$('[data-vault-full]');
  const title = page.$('[data-vault-full-title]');
  const message = page.$('[data-vault-full-message]');
  const dismiss = page.$('[data-vault-full-dismiss]');
  message.id ||= 'vault-full-message';
  // Shown by the style sheet only where the notice is cut to two lines.
  const more = document.createElement('button');
  more.type = 'button';
  more.dataset.vaultFullMore = '';
  more.setAttribute('aria-controls', message.id);
  dismiss.before(more);
  const expand = (open) => {
    notice.toggleAttribute('data-expanded', open);
    more.setAttribute('aria-expanded', String(open));
    more.textContent = open ? 'Less' : 'More';
  };
  expand(false);
  more.addEventListener('click', () => expand(!notice.hasAttribute('data-expanded')));
  dismiss.addEventListener('click', () => {
    dismissed = true;
    notice.hidden = true;
    expand(false);
    if (notice.contains(document.activeElement)) (shared.editing ? el.body : el.edit).focus();
  });

  // {title, message} while saves are refused for size; null once a batch is written.
  window.notebookVaultFull = (payload) => {
    const full = typeof payload === 'object' && payload !== null && typeof payload.message === 'string';
    act.savesRefused(full);
    if (!full) {
      dismissed = false;
      notice.hidden = true;
      expand(false);
      return;
    }
    title.textContent = typeof payload.title === 'string' && payload.title !== '' ? payload.title : 'The vault is full';
    message.textContent = payload.message;
    notice.hidden = dismissed;
  };
};
