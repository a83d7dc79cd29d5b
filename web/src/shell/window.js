// This page's own window: its label, minimize, maximize, drags.
import { post, RESIZE_DIRECTIONS } from './protocol.js';

export const windowLabel = () => post({ window: 'label' });
export const minimize = () => post({ window: 'minimize' });
export const toggleMaximize = () => post({ window: 'toggle_maximize' });
export const isMaximized = () => post({ window: 'is_maximized' });
export const startDrag = () => post({ window: 'start_drag' });

export function startResizeDrag(direction) {
  if (!RESIZE_DIRECTIONS.includes(direction)) return Promise.reject(`Unknown resize direction ${direction}.`);
  return post({ window: 'start_resize_drag', direction });
}
