// The page's web storage keys and safe access to them (storage can be missing or refuse writes).

export const storageKeys = {
  lastRepository: 'tsl.lastRepository',
  theme: 'tsl.theme',
  panel: (name: string) => `tsl.panel.${name}`,
  diffMode: 'tsl.diffMode',
} as const;

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage full or disabled: the preference is simply not kept
  }
}

export function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // nothing to do
  }
}

export type Theme = 'dark' | 'light';

export function storedTheme(): Theme {
  const value = readStorage(storageKeys.theme);
  if (value === 'dark' || value === 'light') return value;
  const prefersLight =
    typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: light)').matches;
  return prefersLight ? 'light' : 'dark';
}

export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute('data-theme', theme);
}
