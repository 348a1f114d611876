// What the browser cannot do yet. A control whose work is listed here is
// drawn disabled (or, for a badge, as plain text), so that nothing in the
// chrome looks like a working button and does nothing. Entries are UI
// command names, and "command:<name>" for the browser commands run through
// "command". The code that builds one of them removes its line here.

const kNotBuilt = new Set([
]);

export function built(work) {
  return !kNotBuilt.has(work);
}
