// Reports which parts of a page move the window (the drag regions) and keeps
// them current as the layout changes. Elements marked data-region="drag" are
// draggable, data-region="no-drag" (buttons, fields inside them) are not;
// later entries win where they overlap, so all drag areas come first.
//
// The list is kept as zelto.dragRegions and handed to
// window.zeltoDragRegions(list) when the browser's page script defines it.

export function collectRegions(root) {
  const drag = [];
  const noDrag = [];
  for (const el of root.querySelectorAll('[data-region]')) {
    if (el.closest('[hidden]')) continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    const region = {
      x: Math.round(r.left),
      y: Math.round(r.top),
      w: Math.round(r.width),
      h: Math.round(r.height),
      draggable: el.dataset.region === 'drag',
    };
    (region.draggable ? drag : noDrag).push(region);
  }
  return drag.concat(noDrag);
}

export function watchRegions(root = document) {
  let last = '';
  let scheduled = false;
  const report = () => {
    scheduled = false;
    const list = collectRegions(root);
    const text = JSON.stringify(list);
    if (text === last) return;
    last = text;
    if (window.zelto) window.zelto.dragRegions = list;
    if (typeof window.zeltoDragRegions === 'function') window.zeltoDragRegions(list);
  };
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(report);
  };
  new ResizeObserver(schedule).observe(root.documentElement);
  window.addEventListener('resize', schedule);
  schedule();
  return schedule;
}

// A rectangle in page coordinates, rounded, as the commands take it.
export function pageRect(el) {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
}
