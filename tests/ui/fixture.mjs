// Loads the shared fixture state of the page tests.
import { readFileSync } from 'node:fs';

export function fixtureState() {
  return JSON.parse(readFileSync(new URL('./fixtures/state.json', import.meta.url), 'utf8'));
}

export function fixtureNewTab() {
  return JSON.parse(readFileSync(new URL('./fixtures/newtab.json', import.meta.url), 'utf8'));
}
