// The file editor of both pages: open a file with the hash it was read with, save it against that hash,
// and show why a save was refused. Edits that were not saved survive the editor being dropped (a tab
// switch, the menu closing) as a draft per Idrel and path, kept with the hash they started from, so saving
// the draft later is refused if the file changed meanwhile instead of overwriting it.
import { html } from './html.js';
import { inShell } from './in_shell.js';
import { copyWithToast } from './copy_text.js';

export const EDITOR_TEXTS = {
  saved: 'Saved',
  preview: 'Preview (demo): open the app to edit',
  dirty: 'Not saved yet',
  conflictLead: 'Someone changed this file since you opened it, so nothing was saved. ',
  loadTheirs: 'Load their version',
  keptTitle: 'Your text, not saved: merge it into their version, then save.',
  keptCopied: 'Your text copied.',
};

export const savedText = (answer) => `Saved · undo_id ${answer?.undo_id ? answer.undo_id : '(no change)'}`;
export const baseHashOf = (answer) => answer?.file_hash ?? answer?.hash ?? null;
const errorText = (e) => (typeof e === 'string' ? e : (e?.message ?? String(e)));
export const isConflict = (text) => String(text).startsWith('Conflict:');

// Drafts for the page's life, by Idrel and path.
const drafts = new Map();
const draftKey = (idrel, path) => `${idrel}\n${path}`;
export const hasDraft = (idrel, path) => drafts.has(draftKey(idrel, path));

let loading = null;
function loadView() {
  loading ??= import('./editor/codemirror.js');
  return loading;
}

// `els`: `state`, `save`, `conflict` and `host` elements, and optionally `name`. `op` is the guarded call
// (opening), `callOp` the direct one (saving).
export function fileEditor({ els, op, callOp, toast, editable = inShell }) {
  let open = null; // { idrel, path, hash }
  let view = null;
  let dirty = false;
  let gen = 0;

  const setState = (text) => { els.state.textContent = text; };
  const setSaveEnabled = () => { els.save.disabled = !(editable && open); };
  const clearConflict = () => { els.conflict.innerHTML = ''; };

  function keep() {
    if (open && view && dirty) drafts.set(draftKey(open.idrel, open.path), { content: view.text(), hash: open.hash });
  }

  async function show(idrel, path, content, hash, isDirty) {
    const { makeEditorView } = await loadView();
    view?.destroy();
    els.host.innerHTML = '';
    open = { idrel, path, hash };
    dirty = isDirty;
    view = makeEditorView(els.host, {
      doc: content,
      editable,
      label: path,
      onChange: () => { dirty = true; setState(EDITOR_TEXTS.dirty); },
      onSave: () => { save(); },
    });
    if (els.name) els.name.textContent = path;
    setState(isDirty ? EDITOR_TEXTS.dirty : (editable ? EDITOR_TEXTS.saved : EDITOR_TEXTS.preview));
    setSaveEnabled();
  }

  // `theirs` keeps the text the user had beside the file as it is now, read-only, until the next open or
  // save: the conflict message asks them to merge it.
  async function openFile(idrel, path, { theirs = false } = {}) {
    const mine = gen;
    keep();
    const draft = theirs ? null : drafts.get(draftKey(idrel, path));
    const kept = theirs && view ? view.text() : null;
    if (theirs) drafts.delete(draftKey(idrel, path));
    if (draft) {
      if (mine !== gen) return false;
      await show(idrel, path, draft.content, draft.hash, true);
      clearConflict();
      return true;
    }
    const answer = await op('read_file', { idrel, path });
    if (answer === undefined || mine !== gen) return false;
    await show(idrel, path, String(answer.content ?? ''), baseHashOf(answer), false);
    clearConflict();
    if (kept !== null) showKept(kept);
    return true;
  }

  function showKept(text) {
    els.conflict.innerHTML = String(html`<div class="kept"><p>${EDITOR_TEXTS.keptTitle}</p><textarea readonly rows="6" aria-label="${EDITOR_TEXTS.keptTitle}">${text}</textarea><button type="button" data-copy-kept>Copy</button></div>`);
    els.conflict.querySelector('[data-copy-kept]').addEventListener('click', () => copyWithToast(text, EDITOR_TEXTS.keptCopied, toast));
  }

  async function save() {
    if (!editable || !open || !view || els.save.dataset.busy === '1') return;
    const target = open;
    const content = view.text();
    els.save.dataset.busy = '1';
    els.save.disabled = true;
    try {
      const answer = await callOp('save_file', { idrel: target.idrel, path: target.path, content, base_hash: target.hash });
      if (open !== target) return;
      open.hash = answer?.hash ?? open.hash;
      drafts.delete(draftKey(target.idrel, target.path));
      if (view.text() === content) {
        dirty = false;
        setState(savedText(answer));
      }
      clearConflict();
    } catch (e) {
      if (open !== target) return;
      const text = errorText(e);
      if (isConflict(text)) {
        els.conflict.innerHTML = String(html`<div class="conflict"><p>${EDITOR_TEXTS.conflictLead}${text}</p><button type="button" data-theirs>${EDITOR_TEXTS.loadTheirs}</button></div>`);
        els.conflict.querySelector('[data-theirs]').addEventListener('click', () => openFile(target.idrel, target.path, { theirs: true }));
      } else {
        els.conflict.innerHTML = String(html`<div class="save-error"><p>${text}</p></div>`);
      }
    } finally {
      delete els.save.dataset.busy;
      setSaveEnabled();
    }
  }

  els.save.addEventListener('click', save);
  setSaveEnabled();

  return {
    open: openFile,
    save,
    get current() { return open ? { ...open } : null; },
    get dirty() { return dirty; },
    // The editor goes away with its tab or menu; unsaved text stays as the draft.
    drop() {
      gen++;
      keep();
      view?.destroy();
      view = null;
      open = null;
    },
  };
}
