// State document → what the settings sheet offers: its sections, the
// language, region and search-engine choices, and the clearing request.
// Pure, so node tests it.
import { arr, bool, obj, str } from './values.js';

// The sections, in the order of the list at the sheet's side. Later
// sections (proxies, extensions) join this list.
export const kSettingsSections = ['appearance', 'language', 'search', 'startup', 'links', 'spaces', 'shortcuts', 'privacy', 'agents', 'extensions', 'updates'];

// "system" first, then every language the browser ships, by its own name.
export function languageChoices(localization) {
  const choices = [{ value: 'system', labelKey: 'settings.system' }];
  for (const entry of arr(obj(localization).languages)) {
    const id = str(obj(entry).id);
    if (id) choices.push({ value: id, label: str(entry.name) || id });
  }
  return choices;
}

// "system" first, then every region code, named in the page's locale when
// the engine knows the name.
export function regionChoices(localization, locale) {
  let names = null;
  try {
    names = new Intl.DisplayNames([locale || 'en'], { type: 'region' });
  } catch (_) {
    names = null;
  }
  const choices = [{ value: 'system', labelKey: 'settings.system' }];
  for (const code of arr(obj(localization).regions)) {
    if (typeof code !== 'string' || !code) continue;
    let label = code;
    try {
      label = (names && names.of(code)) || code;
    } catch (_) {
      label = code;
    }
    choices.push({ value: code, label });
  }
  return choices;
}

// The built-in engines, then "custom" once a custom address is stored (or
// is the engine in force).
export function searchChoices(state) {
  const doc = obj(state);
  const settings = obj(doc.settings);
  const choices = arr(doc.searchEngines)
    .filter((e) => e && typeof e.id === 'string' && e.id)
    .map((e) => ({ value: e.id, label: str(e.name) || e.id }));
  if (str(settings.customSearchUrl) || str(settings.searchEngine) === 'custom') choices.push({ value: 'custom', label: '' });
  return choices;
}

// The "data.clear" request of the privacy section's choices.
export function clearRequest(choices) {
  const c = obj(choices);
  const range = ['hour', 'day', 'week', 'all'].includes(c.range) ? c.range : 'hour';
  return {
    spaceId: str(c.spaceId), range, history: bool(c.history), cookies: bool(c.cookies), cache: bool(c.cache),
  };
}

// The key names of the browser's shortcut texts, by the DOM's key codes
// (the key's place on the keyboard, so a layout's letters never change
// what a key records).
const kCodeNames = {
  Tab: 'Tab', Enter: 'Enter', NumpadEnter: 'Enter', Space: 'Space', Backspace: 'Backspace', Delete: 'Delete',
  PageUp: 'PageUp', PageDown: 'PageDown', End: 'End', Home: 'Home', ArrowLeft: 'Left', ArrowUp: 'Up',
  ArrowRight: 'Right', ArrowDown: 'Down', Escape: 'Escape', Semicolon: ';', Equal: '=', Comma: ',', Minus: '-',
  Period: '.', Slash: '/', Backquote: '`', BracketLeft: '[', Backslash: '\\', BracketRight: ']', Quote: "'",
};
const kModifierCodes = /^(Shift|Control|Alt|Meta|OS|AltGraph|CapsLock|NumLock|Fn)/;

// The shortcut text of a key press ("Ctrl+Shift+T"), or null while only
// modifiers are down. Keys the browser has no name for keep the DOM's code,
// so the browser can say that they cannot be used.
export function acceleratorOf(event) {
  const e = obj(event);
  const code = str(e.code);
  if (!code || kModifierCodes.test(code)) return null;
  let name = kCodeNames[code];
  if (!name) {
    const letter = /^Key([A-Z])$/.exec(code) || /^Digit([0-9])$/.exec(code) || /^(F(?:[1-9]|1[0-9]|2[0-4]))$/.exec(code);
    name = letter ? letter[1] : code;
  }
  const parts = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Cmd');
  parts.push(name);
  return parts.join('+');
}

// What the shortcut editor says after "shortcuts.set": a message key and
// its arguments. `nameOf` names a command.
export function shortcutOutcome(answer, commandId, keys, nameOf) {
  const a = obj(answer);
  const args = { keys, name: nameOf(commandId) };
  if (a.ok !== true) {
    const problem = ['unknown', 'key', 'modifier', 'reserved'].includes(a.problem) ? a.problem : 'key';
    return { key: `settings.shortcut.problem.${problem}`, args, problem: true };
  }
  const taken = arr(a.taken).filter((id) => typeof id === 'string' && id);
  if (!taken.length) return { key: 'settings.shortcut.assigned', args, problem: false };
  return { key: 'settings.shortcut.taken', args: { ...args, others: taken.map(nameOf).join(', ') }, problem: false };
}

// The spaces section: every space in its order with the account folders it
// holds, in the order the sidebar shows them. An account without a colour of
// its own wears its space's. The last space cannot be deleted.
export function spacesSection(state) {
  const doc = obj(state);
  const spaces = arr(doc.spaces).filter((s) => s && typeof s.id === 'string' && s.id);
  const folders = arr(doc.folders).filter((f) => f && typeof f.id === 'string' && f.id && bool(f.isolated));
  return spaces.map((space) => ({
    id: space.id,
    name: str(space.name),
    color: str(space.color),
    active: space.id === str(doc.activeSpaceId),
    canDelete: spaces.length > 1,
    accounts: folders.filter((f) => f.spaceId === space.id)
      .map((f) => ({ id: f.id, name: str(f.name), color: str(f.color) || str(space.color) })),
  }));
}

// The links section's choices: where links from other applications open
// ("ask", "current" or a session: a space or an account, as the open-with
// sheet lists them) and the remembered sites, each with the place it opens
// in (empty when that space or account is gone).
export function linksModel(state, choices) {
  const settings = obj(obj(state).settings);
  const sessions = arr(choices);
  const nameOf = (id) => {
    const choice = sessions.find((c) => c.id === id);
    if (!choice) return '';
    return choice.kind === 'account' ? `${choice.label} (${choice.space})` : choice.label;
  };
  const current = str(settings.externalOpen, 'ask');
  const open = [{ value: 'ask', labelKey: 'links.openAsk' }, { value: 'current', labelKey: 'links.openCurrent' }]
    .concat(sessions.map((c) => ({ value: c.id, labelKey: 'links.openIn', args: { name: nameOf(c.id) } })));
  const sites = Object.entries(obj(settings.siteSessions))
    .filter(([host, id]) => host && typeof id === 'string')
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([host, id]) => ({ host, target: nameOf(id) }));
  return { current: open.some((o) => o.value === current) ? current : 'ask', open, sites };
}

// The sites forced dark mode leaves alone, in the order they were added.
export function webDarkExceptions(state) {
  return arr(obj(obj(state).settings).webDarkExceptions).filter((host) => typeof host === 'string' && host);
}
