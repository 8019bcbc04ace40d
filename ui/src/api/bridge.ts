// The shell's bridge into the page: `window.__TESSELLARY__`, injected at document start by both
// transports (the window and `tessellary --serve`). Absent when the page is opened in an ordinary
// browser; `shellBridge()` then answers undefined.

export type Unlisten = () => void;

export interface TessellaryBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __TESSELLARY__?: TessellaryBridge;
  }
}

export function shellBridge(): TessellaryBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const bridge = window.__TESSELLARY__;
  return bridge && typeof bridge.invoke === 'function' ? bridge : undefined;
}
