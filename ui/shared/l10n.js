// Localised texts for the pages. The bundle comes from the browser
// ("shared/localization.js" sets window.__ZELTO_LOCALIZATION__ before the
// modules run; the command "localization.get" renews it after a language
// change; the new-tab page gets it inside its data). A key missing from the
// bundle falls back to the page's own English text, and a key unknown there
// shows as itself, so a page never shows an empty label.

import { kEnglish } from './messages_en.js';

let bundle = (typeof window !== 'undefined' && window.__ZELTO_LOCALIZATION__) || {};

export function setBundle(next) {
  bundle = next && typeof next === 'object' ? next : {};
  applyDocumentLanguage();
}

export function currentBundle() {
  return bundle;
}

export function bundleRevision() {
  return typeof bundle.revision === 'string' ? bundle.revision : '';
}

export function language() {
  return typeof bundle.language === 'string' && bundle.language ? bundle.language : 'en';
}

// The locale for numbers and dates: the bundle's format locale when the
// engine accepts it, else the language.
export function formatLocale() {
  const candidates = [bundle.formatLocale, language(), 'en'];
  for (const candidate of candidates) {
    if (typeof candidate !== 'string' || !candidate) continue;
    try {
      Intl.getCanonicalLocales(candidate);
      return candidate;
    } catch (_) {
      // Not a tag the engine knows; try the next one.
    }
  }
  return 'en';
}

// Fills {{name}} placeholders the way the browser does: names in ascending
// order, every occurrence, text inserted for one name searched again by the
// later names.
export function fillPlaceholders(text, args) {
  if (!args) return text;
  let result = text;
  for (const name of Object.keys(args).sort()) {
    result = result.split(`{{${name}}}`).join(String(args[name]));
  }
  return result;
}

export function lookup(messages, key) {
  if (messages && typeof messages[key] === 'string') return messages[key];
  if (typeof kEnglish[key] === 'string') return kEnglish[key];
  return key;
}

// The plural form of a message: "key.one" (and the language's other
// categories but "other") where the language files have it, chosen by the
// number the message names first ("{{count}} tabs", "Imported {{added}}
// nodes"); else the message itself.
let pluralRules = null;
function pluralCategory(number) {
  const tag = language();
  if (!pluralRules || pluralRules.tag !== tag) {
    let rules = null;
    try {
      rules = new Intl.PluralRules(tag);
    } catch (_) {
      rules = new Intl.PluralRules('en');
    }
    pluralRules = { tag, rules };
  }
  return pluralRules.rules.select(number);
}

export function pluralKey(messages, key, args) {
  if (!args) return key;
  for (const match of lookup(messages, key).matchAll(/\{\{([a-zA-Z]+)\}\}/g)) {
    const value = args[match[1]];
    if (typeof value !== 'number' || !Number.isFinite(value)) continue;
    const category = pluralCategory(value);
    if (category === 'other') return key;
    const form = `${key}.${category}`;
    const known = (messages && typeof messages[form] === 'string') || (language() === 'en' && typeof kEnglish[form] === 'string');
    return known ? form : key;
  }
  return key;
}

export function t(key, args) {
  return fillPlaceholders(lookup(bundle.messages, pluralKey(bundle.messages, key, args)), args);
}

// Engine names follow the browser's rule: "engine." + id when the language
// files name it, else the built-in name.
export function engineName(id, fallback) {
  const key = `engine.${id}`;
  const messages = bundle.messages;
  if (messages && typeof messages[key] === 'string') return messages[key];
  return fallback;
}

export function applyDocumentLanguage(root) {
  const target = root || (typeof document !== 'undefined' ? document.documentElement : null);
  // Only on a change: rewriting lang restyles the whole document.
  if (target && target.lang !== language()) target.lang = language();
}

// Marks static markup: every element with data-l10n gets its text, and
// data-l10n-attr="aria-label:key,title:key" fills attributes.
export function localizeStatic(root) {
  for (const el of root.querySelectorAll('[data-l10n]')) el.textContent = t(el.dataset.l10n);
  for (const el of root.querySelectorAll('[data-l10n-attr]')) {
    for (const pair of el.dataset.l10nAttr.split(',')) {
      const [attr, key] = pair.split(':');
      if (attr && key) el.setAttribute(attr.trim(), t(key.trim()));
    }
  }
}
