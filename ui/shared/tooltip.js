// The pages' own tooltips. The engine's native ones are drawn as plain black
// boxes and cut off at the edge of the page's view (the space switcher sits
// at the bottom of the sidebar), so controls carry their hint as "data-tip"
// instead of "title", and one tooltip element shows it inside the page:
// below the control, or above it when there is no room below, and never
// past the page's sides. A page too small for its tips (the toolbar, as
// tall as its controls) hands them to a host instead, which draws them in
// the window.

const kShowDelayMs = 500;
const kGap = 6;
const kMargin = 4;

let tip = null;
let owner = null;
let timer = 0;
let host = null;
let hostShowing = false;

function element() {
  if (!tip) {
    tip = document.createElement('div');
    tip.className = 'tooltip';
    tip.setAttribute('aria-hidden', 'true');
    tip.hidden = true;
    document.body.appendChild(tip);
  }
  return tip;
}

// Where a tooltip of the given size goes for a control's rectangle in a
// page of the given size: { left, top }.
export function placeTooltip(anchor, size, page) {
  const below = anchor.bottom + kGap;
  const top = below + size.height <= page.height - kMargin || anchor.top - kGap - size.height < kMargin
    ? below
    : anchor.top - kGap - size.height;
  const centred = anchor.left + anchor.width / 2 - size.width / 2;
  const left = Math.max(kMargin, Math.min(centred, page.width - kMargin - size.width));
  return { left: Math.round(left), top: Math.round(Math.max(kMargin, top)) };
}

function show(control) {
  const text = control.getAttribute('data-tip');
  if (!text || !control.isConnected) return;
  if (host) {
    const r = control.getBoundingClientRect();
    hostShowing = true;
    host.show(text, { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) });
    return;
  }
  const box = element();
  box.textContent = text;
  box.hidden = false;
  const place = placeTooltip(control.getBoundingClientRect(), box.getBoundingClientRect(),
    { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight });
  box.style.left = `${place.left}px`;
  box.style.top = `${place.top}px`;
}

function hide() {
  clearTimeout(timer);
  timer = 0;
  owner = null;
  if (tip) tip.hidden = true;
  if (hostShowing) {
    hostShowing = false;
    host.hide();
  }
}

function hover(control) {
  if (control === owner) return;
  hide();
  owner = control;
  if (control) timer = setTimeout(() => show(control), kShowDelayMs);
}

// `tipHost`, when given: { show(text, rect), hide() }, rect in page pixels.
export function installTooltips(tipHost = null) {
  host = tipHost;
  document.addEventListener('pointerover', (event) => {
    hover(event.target instanceof Element ? event.target.closest('[data-tip]') : null);
  });
  document.documentElement.addEventListener('pointerleave', hide);
  // A keyboard user sees the hint of the control they reach.
  document.addEventListener('focusin', (event) => {
    const control = event.target instanceof Element ? event.target.closest('[data-tip]') : null;
    if (control && control.matches(':focus-visible')) {
      hide();
      owner = control;
      show(control);
    }
  });
  document.addEventListener('focusout', hide);
  for (const name of ['pointerdown', 'keydown', 'wheel', 'scroll']) document.addEventListener(name, hide, true);
}
