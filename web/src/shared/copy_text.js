// Copying to the clipboard. A refused copy is a failure the caller must show, never a success.
export async function copyText(text) {
  if (!navigator.clipboard?.writeText) throw new Error('no clipboard');
  await navigator.clipboard.writeText(String(text));
}

export const COPY_FAILED = "Couldn't copy to the clipboard. Select the text and copy it yourself.";

// What a copy button does: the text goes to the clipboard and `done` is shown, or the user is told to copy
// it by hand; never the success text for a copy that did not happen.
export async function copyWithToast(text, done, toast) {
  try {
    await copyText(text);
    toast(done);
    return true;
  } catch {
    toast(COPY_FAILED);
    return false;
  }
}
