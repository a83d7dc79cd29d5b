// Dragging a slider or a handle never selects page text: while a guarded pointer is down, selection is
// refused document-wide.
const held = new Set();
const guardedDocuments = new WeakSet();

export const isDragging = () => held.size > 0;

function watchDocument(doc) {
  if (guardedDocuments.has(doc)) return;
  guardedDocuments.add(doc);
  doc.addEventListener('selectstart', (e) => { if (held.size > 0) e.preventDefault(); }, true);
  doc.addEventListener('pointermove', (e) => { if (e.buttons === 0 && held.size > 0) held.clear(); }, true);
}

export function guardDrag(element, doc = document, { capture = true } = {}) {
  if (element.dataset.dragGuarded) return;
  element.dataset.dragGuarded = '1';
  watchDocument(doc);
  element.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    held.add(e.pointerId);
    doc.getSelection?.()?.removeAllRanges();
    if (capture) {
      try { element.setPointerCapture(e.pointerId); } catch { /* pointer already gone */ }
    }
  });
  const forget = (e) => held.delete(e.pointerId);
  element.addEventListener('pointerup', forget);
  element.addEventListener('pointercancel', forget);
  element.addEventListener('lostpointercapture', forget);
}

// Every range input and every element flagged `data-drag-handle` inside the container; the shell's
// window-drag regions are guarded without capture, so the shell can take the drag.
export function guardDrags(container, doc = document) {
  for (const el of container.querySelectorAll('input[type="range"], [data-drag-handle]')) {
    guardDrag(el, doc, { capture: !el.hasAttribute('data-window-drag') });
  }
}
