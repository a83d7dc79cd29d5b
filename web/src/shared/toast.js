// One message at a time, hidden 3,200 ms after the latest; set as text, never as markup.
export const TOAST_MS = 3200;

export function makeToast(element, ms = TOAST_MS) {
  let timer = null;
  return (text) => {
    element.textContent = String(text ?? '');
    element.classList.add('show');
    clearTimeout(timer);
    timer = setTimeout(() => element.classList.remove('show'), ms);
  };
}

// An op that the user started: a failure shows its text and the caller gets undefined, so it stops quietly.
export function guarded(callOp, toast) {
  return async (name, args) => {
    try {
      return await callOp(name, args);
    } catch (e) {
      toast(typeof e === 'string' ? e : (e?.message ?? String(e)));
      return undefined;
    }
  };
}
