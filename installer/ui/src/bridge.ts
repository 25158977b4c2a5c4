// The page's only road to the installer: commands through invoke, progress
// through listen, and the window actions the installer grants the page.
interface TavroBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __TAVRO__?: TavroBridge;
  }
}

function bridge(): TavroBridge {
  const found = window.__TAVRO__;
  if (!found) throw new Error("Installer bridge unavailable: the page runs outside the installer window");
  return found;
}

export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(name, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen<T>(event: string, callback: (payload: T) => void): () => void {
  try {
    return bridge().listen(event, (payload) => callback(payload as T));
  } catch {
    return () => {};
  }
}

// What a failed call shows: an error's message, else the rejected value as text.
export function failureMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

// The window actions, by the names the window grants them under.
export const appWindow = {
  minimise: () => invoke<null>("plugin:window|minimize"),
  toggleMaximised: () => invoke<null>("plugin:window|toggle_maximize"),
  isMaximised: () => invoke<boolean>("plugin:window|is_maximized"),
  close: () => invoke<null>("plugin:window|close"),
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
};
