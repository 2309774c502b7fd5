// Records kept in the web view's session storage. It belongs to the window's view: WebKit keeps it when the
// view's web process ends and a new one loads the interface again, and holds it in memory only, so a fresh start
// of the application begins without any.

export function readSessionRecord(key: string): unknown {
  try {
    const text = window.sessionStorage.getItem(key);
    return text === null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    // No storage, or a value that is not ours: as if nothing was kept.
    return undefined;
  }
}

export function writeSessionRecord(key: string, value: unknown): void {
  try {
    window.sessionStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Storage refused: nothing outlives this page, which works on without it.
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
