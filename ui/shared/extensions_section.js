// The extensions section of the settings sheet: install a package file or
// add an unpacked folder, and for each installed extension switch it on or
// off, pin it to the toolbar, open its options, remove it, and see what it
// asks for (its permissions, and the APIs this browser does not provide).
// What the section shows comes from the state document.

import { query, send } from './bridge.js';
import { t } from './l10n.js';
import { arr, bool, localImage, obj, str } from './values.js';
import { h } from './vdom.js';

// Transient: the last install's message and which extensions show their
// details.
const draft = { notice: '', noticeOk: false, open: new Set() };

export function resetExtensionsDraft() {
  draft.notice = '';
  draft.open.clear();
}

// State document → the rows of the section. Pure, so node tests it.
export function extensionRows(state) {
  return arr(obj(state).extensions)
    .filter((e) => e && typeof e.id === 'string')
    .map((e) => ({
      id: e.id, name: str(e.name), version: str(e.version), description: str(e.description),
      icon: localImage(str(e.icon)), enabled: bool(e.enabled), pinned: bool(e.pinned), options: bool(e.options),
      permissions: arr(e.permissions).filter((p) => typeof p === 'string'),
      missing: arr(e.missingApis).filter((p) => typeof p === 'string'),
    }));
}

async function pick(folder, redraw) {
  try {
    const result = obj(await query('ext.pick', { folder }));
    draft.notice = str(result.message);
    draft.noticeOk = result.ok === true;
  } catch {
    draft.notice = '';
  }
  redraw();
}

function detailsView(row) {
  return h('div', { class: 'ext-details', id: `ext-details-${row.id}` },
    row.description ? h('p', { class: 'hint' }, row.description) : null,
    h('p', { class: 'label' }, t('extensions.permissions')),
    row.permissions.length
      ? h('ul', { class: 'ext-permissions' }, row.permissions.map((p) => h('li', { key: p }, h('code', null, p))))
      : h('p', { class: 'hint' }, t('extensions.noPermissions')),
    row.missing.length ? [
      h('p', { class: 'label' }, t('extensions.missingApis')),
      h('ul', { class: 'ext-missing' }, row.missing.map((p) => h('li', { key: p }, h('code', null, p)))),
    ] : null);
}

function rowView(row, redraw) {
  const open = draft.open.has(row.id);
  return h('li', { key: row.id, class: 'ext-row', 'data-id': row.id },
    h('div', { class: 'ext-head' },
      row.icon
        ? h('img', { class: 'favicon', src: row.icon, alt: '' })
        : h('span', { class: 'monogram', 'aria-hidden': 'true' }, Array.from(row.name || '?')[0]),
      h('span', { class: 'grow ext-name' }, row.name, h('span', { class: 'hint' }, ` ${row.version}`)),
      h('label', { class: 'switch-row' },
        h('input', {
          type: 'checkbox', role: 'switch', name: 'ext-enabled', checked: row.enabled,
          onChange: (event) => send('ext.enable', { id: row.id, value: event.currentTarget.checked }),
        }),
        h('span', null, t('extensions.enabled')))),
    h('div', { class: 'button-row' },
      h('button', {
        type: 'button', class: 'button', name: 'ext-pin', 'aria-pressed': row.pinned ? 'true' : 'false',
        disabled: row.enabled ? null : true,
        onClick: () => send('ext.pin', { id: row.id, value: !row.pinned }),
      }, t(row.pinned ? 'extensions.unpin' : 'extensions.pin')),
      row.options ? h('button', {
        type: 'button', class: 'button', name: 'ext-options', disabled: row.enabled ? null : true,
        onClick: () => send('ext.options', { id: row.id }),
      }, t('extensions.options')) : null,
      h('button', {
        type: 'button', class: 'button', name: 'ext-details', 'aria-expanded': open ? 'true' : 'false',
        'aria-controls': `ext-details-${row.id}`,
        onClick: () => { if (open) draft.open.delete(row.id); else draft.open.add(row.id); redraw(); },
      }, t('extensions.details')),
      h('button', {
        type: 'button', class: 'button danger', name: 'ext-remove', onClick: () => send('ext.remove', { id: row.id }),
      }, t('extensions.remove'))),
    open ? detailsView(row) : null);
}

export function extensionsSectionView(state, redraw) {
  const rows = extensionRows(state);
  return h('section', { key: 'extensions', class: 'settings-section', id: 'settings-extensions' },
    h('div', { class: 'button-row' },
      h('button', { type: 'button', class: 'button', name: 'ext-install-file', 'data-autofocus': '', onClick: () => pick(false, redraw) },
        t('extensions.installFile')),
      h('button', { type: 'button', class: 'button', name: 'ext-add-folder', onClick: () => pick(true, redraw) },
        t('extensions.addFolder'))),
    h('p', { class: `notice ${draft.noticeOk ? 'ok' : 'error'}`, id: 'extensions-notice', role: 'status' }, draft.notice),
    rows.length
      ? h('ul', { class: 'ext-list' }, rows.map((row) => rowView(row, redraw)))
      : h('p', { class: 'hint' }, t('extensions.none')));
}
