// What the browser shows of its updates: the toolbar hint and the updates
// section of the settings, both drawn from the state document's "update".
import { arr, bool, num, obj, str } from './values.js';

// The release notes in `language`, else in English, else the first language
// the release has; at most `limit` lines.
export function releaseNotes(latest, language, limit = 12) {
  const notes = obj(obj(latest).notes);
  const base = str(language).split('-')[0];
  const key = [language, base, 'en'].find((k) => k && Array.isArray(notes[k])) || Object.keys(notes).find((k) => Array.isArray(notes[k]));
  return key ? arr(notes[key]).map((line) => str(line)).filter((line) => line !== '').slice(0, limit) : [];
}

// The toolbar hint: shown while a newer release is offered. A staged
// package restarts into it; otherwise the hint opens the release page.
export function updateHint(update, language) {
  const u = obj(update);
  const latest = u.latest && typeof u.latest === 'object' ? u.latest : null;
  const state = str(u.state);
  if (!latest || !['available', 'downloading', 'verifying', 'ready', 'error'].includes(state)) return null;
  const ready = state === 'ready';
  return {
    version: str(latest.version),
    notes: releaseNotes(latest, language, 4),
    ready,
    command: ready ? 'update.install' : 'update.openPage',
  };
}

// The updates section: the running and offered versions, what is going on,
// and the actions that can be taken now. An action that cannot run now is
// not offered (the page shows no button for it).
export function updatesSection(update, language) {
  const u = obj(update);
  const state = str(u.state, 'idle');
  const latest = u.latest && typeof u.latest === 'object' ? u.latest : null;
  const busy = ['checking', 'downloading', 'verifying'].includes(state);
  const direct = bool(u.direct);
  const total = num(u.total, 0);
  const received = num(u.received, 0);
  const actions = [];
  if (!busy && state !== 'ready') actions.push('update.check');
  if (latest && direct && (state === 'available' || state === 'error')) actions.push('update.download');
  if (busy && state !== 'checking') actions.push('update.cancel');
  if (state === 'ready') actions.push('update.install');
  if (latest) actions.push('update.openPage');
  return {
    state,
    current: str(u.current),
    latest: latest ? { version: str(latest.version), date: str(latest.date), notes: releaseNotes(latest, language) } : null,
    error: str(u.error),
    progress: state === 'downloading' && total > 0 ? Math.max(0, Math.min(1, received / total)) : -1,
    lastCheck: num(u.lastCheck, 0),
    actions,
  };
}
