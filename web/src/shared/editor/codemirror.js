// The Markdown editor itself, loaded as its own chunk the first time a file is opened: neither page pays for
// it on its first load.
import { EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, drawSelection } from '@codemirror/view';
import { EditorState } from '@codemirror/state';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { syntaxHighlighting, defaultHighlightStyle } from '@codemirror/language';
import { markdown } from '@codemirror/lang-markdown';

const FONT = 'Cascadia Mono, Consolas, monospace';

const darkTheme = EditorView.theme({
  '&': { backgroundColor: '#000000', color: '#ECE9E2', fontSize: '13px', height: '100%' },
  '.cm-scroller': { fontFamily: FONT },
  '.cm-content': { caretColor: '#8FB2E6' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: '#8FB2E6' },
  '.cm-gutters': { backgroundColor: '#0A0A0B', color: '#7A7873', border: 'none' },
  '.cm-activeLine': { backgroundColor: '#0f1116' },
  '.cm-activeLineGutter': { backgroundColor: '#0f1116' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': { backgroundColor: 'rgba(143,178,230,0.2)' },
}, { dark: true });

// `onSave` runs for Ctrl+S and Cmd+S; `onChange` for every edit of the text.
export function makeEditorView(host, { doc, editable, label, onChange, onSave }) {
  const save = () => { onSave(); return true; };
  const view = new EditorView({
    parent: host,
    state: EditorState.create({
      doc,
      extensions: [
        lineNumbers(), highlightActiveLineGutter(), highlightActiveLine(), drawSelection(), history(),
        keymap.of([{ key: 'Ctrl-s', run: save, preventDefault: true }, { key: 'Meta-s', run: save, preventDefault: true }, ...defaultKeymap, ...historyKeymap]),
        markdown(), syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
        EditorView.lineWrapping,
        EditorState.readOnly.of(!editable),
        EditorView.editable.of(editable),
        EditorView.contentAttributes.of({ 'aria-label': label }),
        EditorView.updateListener.of((u) => { if (u.docChanged) onChange(); }),
        darkTheme,
      ],
    }),
  });
  return {
    text: () => view.state.doc.toString(),
    focus: () => view.focus(),
    destroy: () => view.destroy(),
  };
}
