// The Files section: one of the Idrel's files in the Markdown editor, with the guarded save.
import { $, state, op, toast, callOp } from '../page.js';
import { html, raw } from '../../shared/html.js';
import { fileEditor } from '../../shared/file_editor.js';
import { closeHooks } from '../menu.js';

let editor = null;
export function dropFileEditor() {
  editor?.drop();
  editor = null;
}
closeHooks.push(dropFileEditor);

// The path to open next time Files is shown (a workflow's Edit, a search hit).
export function askFile(idrel, path) {
  state.currentIdrel = idrel;
  state.filePath = path;
}

export async function renderFiles(body) {
  const idrel = state.currentIdrel;
  const answer = await op('files', { idrel });
  if (answer === undefined) return;
  const files = answer.files ?? [];
  const asked = state.filePath;
  state.filePath = null;
  const preset = [asked, 'idrel.md'].find((p) => p && files.some((f) => f.path === p)) ?? files[0]?.path ?? null;
  dropFileEditor();
  body.innerHTML = String(html`<div class="file-bar"><select id="file-pick" aria-label="File">${files.map((f) => html`<option value="${f.path}"${raw(f.path === preset ? ' selected' : '')}>${f.group} · ${f.path} (${f.words ?? 0}/${f.cap ?? 0} words)</option>`)}</select><button type="button" id="file-save">Save</button></div>
    <div class="meta" id="file-state"></div><div id="file-conflict" class="ed-conflict"></div><div id="file-host" class="ed-host"></div>`);
  const mine = fileEditor({ els: { state: $('file-state'), save: $('file-save'), conflict: $('file-conflict'), host: $('file-host') }, op, callOp, toast });
  editor = mine;
  $('file-pick').addEventListener('change', (e) => { if (editor === mine) mine.open(idrel, e.target.value); });
  if (preset) await mine.open(idrel, preset);
}
