// The Markdown editor itself, loaded as its own chunk the first time a file is opened: neither page pays for
// it on its first load.
import { EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, drawSelection } from '@codemirror/view';
import { EditorState } from '@codemirror/state';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { syntaxHighlighting, HighlightStyle } from '@codemirror/language';
import { markdown } from '@codemirror/lang-markdown';
import { tags as t } from '@lezer/highlight';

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

// Made for the black editor: every colour reads at 4.5:1 or better on it and on the active line, and nothing
// is underlined (a heading's marks and a list's "-" or "1." are as legible as the text they lead).
const MARK = '#8FB2E6';
const darkHighlight = HighlightStyle.define([
  { tag: [t.heading1, t.heading2, t.heading3, t.heading4, t.heading5, t.heading6, t.heading], color: '#D9B46A', fontWeight: '600' },
  { tag: [t.processingInstruction, t.contentSeparator], color: MARK },
  { tag: t.meta, color: '#B4B1AA' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.strong, fontWeight: '600' },
  { tag: t.strikethrough, textDecoration: 'line-through' },
  { tag: [t.link, t.url], color: '#B9A2F0' },
  { tag: t.monospace, color: '#8FD6A0' },
  { tag: t.quote, color: '#B4B1AA' },
  { tag: [t.comment, t.labelName, t.string, t.literal], color: '#A8A59E' },
  { tag: t.invalid, color: '#E58F8F' },
]);

// A file's frontmatter: the lines between a "---" on the file's first line and the next "---". Without this
// the parser reads its last line as a heading underlined by the closing "---".
const frontmatter = {
  defineNodes: [{ name: 'Frontmatter', block: true, style: t.meta }, { name: 'FrontmatterMark', style: t.processingInstruction }],
  parseBlock: [{
    name: 'Frontmatter',
    before: 'HorizontalRule',
    parse(cx, line) {
      if (cx.lineStart !== 0 || line.text.trimEnd() !== '---') return false;
      const marks = [cx.elt('FrontmatterMark', 0, line.text.length)];
      let end = line.text.length;
      while (cx.nextLine()) {
        end = cx.lineStart + line.text.length;
        if (line.text.trimEnd() === '---') {
          marks.push(cx.elt('FrontmatterMark', cx.lineStart, end));
          cx.nextLine();
          break;
        }
      }
      cx.addElement(cx.elt('Frontmatter', 0, end, marks));
      return true;
    },
  }],
};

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
        markdown({ extensions: [frontmatter] }), syntaxHighlighting(darkHighlight),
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
