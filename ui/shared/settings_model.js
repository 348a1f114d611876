// State document → what the settings sheet offers: its sections, the
// language, region and search-engine choices, and the clearing request.
// Pure, so node tests it.
import { arr, bool, obj, str } from './values.js';

// The sections, in the order of the list at the sheet's side. Later
// sections (proxies, extensions) join this list.
export const kSettingsSections = ['appearance', 'language', 'search', 'startup', 'shortcuts', 'privacy', 'agents', 'extensions', 'updates'];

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
