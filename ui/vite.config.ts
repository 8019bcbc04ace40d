import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { thirdPartyNotices } from './notices-plugin.mjs';

// The page runs under a strict content security policy (default-src 'self'), so nothing may be
// inlined as a data: URL and the bundle must be one script plus one stylesheet.
export default defineConfig({
  plugins: [react(), tailwindcss(), thirdPartyNotices()],
  build: {
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // A guard against a hung test, not a speed goal: jsdom renders slowly on a loaded machine.
    testTimeout: 30000,
  },
});
