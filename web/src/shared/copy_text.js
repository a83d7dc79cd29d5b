// Copying to the clipboard. A refused copy is a failure the caller must show, never a success.
export async function copyText(text) {
  if (!navigator.clipboard?.writeText) throw new Error('no clipboard');
  await navigator.clipboard.writeText(String(text));
}
