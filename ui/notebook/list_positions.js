// Where each listed note sits in the list, by note index. Filled once per
// list; a typed array is much quicker to fill than a map for thousands of
// notes, which matters on every search keystroke.

export class ListPositions {
  #at = new Int32Array(0);

  // `entries`: the listed entries in list order, each with its note's index.
  fill(entries, noteCount) {
    let size = noteCount;
    for (const entry of entries) size = Math.max(size, entry.index + 1);
    if (this.#at.length < size) this.#at = new Int32Array(size);
    this.#at.fill(-1);
    entries.forEach((entry, i) => {
      this.#at[entry.index] = i;
    });
  }

  // The position of a note index, undefined when it is not listed.
  get(index) {
    const pos = Number.isInteger(index) && index >= 0 && index < this.#at.length ? this.#at[index] : -1;
    return pos >= 0 ? pos : undefined;
  }
}
