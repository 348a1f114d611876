// The "default browser and links" section of the settings sheet: whether
// Tarvok is the desktop's default browser (and a button to make it so),
// where links from other applications open, the sites remembered to open
// in one place (each forgotten on its own), and the application links pages
// may open without asking (each revoked on its own). Whether Tarvok is the
// default and the allowed application links are asked of the browser, since
// the state document does not carry them; the rest comes with the state.

import { query, send } from './bridge.js';
import { t } from './l10n.js';
import { linksModel } from './settings_model.js';
import { openWithChoices } from './sheet_model.js';
import { arr, obj, str } from './values.js';
import { h } from './vdom.js';

// null until asked: whether Tarvok is the default browser and the allowed
// application links. `making` while the desktop is being asked.
const draft = { isDefault: null, appLinks: null, making: false, makeFailed: false, asked: false };

export function resetLinksDraft() {
  draft.isDefault = null;
  draft.appLinks = null;
  draft.making = false;
  draft.makeFailed = false;
  draft.asked = false;
}

function ask(redraw) {
  if (draft.asked) return;
  draft.asked = true;
  query('app.defaultBrowser').then((answer) => { draft.isDefault = answer === true; redraw(); }, () => {});
  query('external.allowed').then((list) => { draft.appLinks = arr(list); redraw(); }, () => {});
}

// The desktop tool that makes the default runs on its own; the answer is
// asked again until it says yes or about ten seconds have passed.
function makeDefault(redraw) {
  draft.making = true;
  draft.makeFailed = false;
  redraw();
  send('app.makeDefault');
  let tries = 0;
  const poll = () => {
    query('app.defaultBrowser').then((answer) => {
      if (answer === true || ++tries >= 20) {
        draft.isDefault = answer === true;
        draft.making = false;
        draft.makeFailed = answer !== true;
        redraw();
        return;
      }
      setTimeout(poll, 500);
    }, () => { draft.making = false; redraw(); });
  };
  setTimeout(poll, 300);
}

function row(key, name, detail, buttonName, buttonText, buttonLabel, onClick) {
  return h('li', { key, class: 'item-row', 'data-key': key },
    h('span', { class: 'item-name' }, name),
    detail ? h('span', { class: 'item-detail' }, detail) : null,
    h('button', { type: 'button', class: 'button quiet', name: buttonName, 'aria-label': buttonLabel, onClick }, buttonText));
}

export function linksSectionView(state, redraw) {
  ask(redraw);
  const model = linksModel(state, openWithChoices(state));
  let status = t('links.checking');
  if (draft.making) status = t('links.makingDefault');
  else if (draft.isDefault !== null) status = t(draft.isDefault ? 'links.isDefault' : 'links.notDefault');
  const apps = draft.appLinks;
  return [
    h('section', { key: 'default', class: 'settings-block', id: 'links-default' },
      h('h2', null, t('links.defaultTitle')),
      h('div', { class: 'field-row' },
        h('span', { class: 'grow', id: 'default-status', role: 'status', 'data-default': draft.isDefault === null ? '' : String(draft.isDefault) }, status),
        h('button', {
          type: 'button', class: 'button', name: 'makeDefault',
          disabled: draft.isDefault !== false || draft.making ? true : null,
          onClick: () => makeDefault(redraw),
        }, t('links.makeDefault'))),
      draft.makeFailed ? h('p', { class: 'hint' }, t('links.makeDefaultFailed')) : null),
    h('section', { key: 'open', class: 'settings-block', id: 'links-open' },
      h('h2', null, t('links.openTitle')),
      h('p', { class: 'hint' }, t('links.openHint')),
      h('div', {
        class: `segments${model.open.length > 3 ? ' wrap' : ''}`, role: 'radiogroup', 'aria-label': t('links.openTitle'),
        'data-setting': 'externalOpen',
      }, model.open.map((o) => h('button', {
        key: o.value, type: 'button', class: 'segment', role: 'radio', 'data-value': o.value,
        'aria-checked': o.value === model.current ? 'true' : 'false',
        onClick: () => query('settings.set', { key: 'externalOpen', value: o.value }).then(redraw, () => {}),
      }, t(o.labelKey, o.args))))),
    h('section', { key: 'sites', class: 'settings-block', id: 'links-sites' },
      h('h2', null, t('links.sitesTitle')),
      model.sites.length
        ? h('ul', { class: 'item-list site-sessions' }, model.sites.map((site) => row(site.host, site.host,
          site.target ? t('links.siteIn', { name: site.target }) : t('links.siteGone'),
          'forgetSite', t('links.forget'), t('links.forgetFor', { name: site.host }),
          () => send('site.forget', { host: site.host }))))
        : h('p', { class: 'hint' }, t('links.noSites'))),
    h('section', { key: 'apps', class: 'settings-block', id: 'links-apps' },
      h('h2', null, t('links.appsTitle')),
      apps && apps.length
        ? h('ul', { class: 'item-list app-links' }, apps.map((link) => {
          const scheme = str(obj(link).scheme);
          const origin = str(obj(link).origin);
          const name = t('links.appLink', { scheme, origin });
          return row(`${scheme} ${origin}`, name, '', 'revokeAppLink', t('links.revoke'), t('links.revokeFor', { name }),
            () => query('external.revoke', { scheme, origin }).then((list) => { draft.appLinks = arr(list); redraw(); }, () => {}));
        }))
        : h('p', { class: 'hint' }, apps ? t('links.noApps') : t('links.checking'))),
  ];
}
