import type { Plugin } from 'vite';
export function noticesText(root: string): string;
export function thirdPartyNotices(): Plugin;
