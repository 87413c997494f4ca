// The browser's way to save a file the page made: a temporary link clicked with the file's name.

/** A download link's address is revoked this long after the click (ms): WebKit may not have read it before. */
export const REVOKE_DELAY_MS = 2000;

export function downloadBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_DELAY_MS);
}
