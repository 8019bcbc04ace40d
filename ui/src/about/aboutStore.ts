// Whether the About dialog is open and on which tab; `openAbout` is the flow the palette and the
// welcome screen's links call.
import { create } from 'zustand';

export type AboutTab = 'privacy' | 'licenses';

export const useAbout = create<{ open: boolean; tab: AboutTab }>()(() => ({ open: false, tab: 'privacy' }));

export function openAbout(tab: AboutTab = 'privacy'): void {
  useAbout.setState({ open: true, tab });
}

export function closeAbout(): void {
  useAbout.setState({ open: false });
}

/** The documents of the tabs, shipped beside the page. */
export const aboutDocuments: Record<AboutTab, string> = {
  privacy: 'privacy.txt',
  licenses: 'third-party-notices.txt',
};

export const COPYRIGHT = '© 2026 The Tessellary developers';

export async function loadDocument(tab: AboutTab): Promise<string> {
  const response = await fetch(`${import.meta.env.BASE_URL}${aboutDocuments[tab]}`);
  if (!response.ok) throw new Error(`${aboutDocuments[tab]}: HTTP ${response.status}`);
  return response.text();
}
