// Build step of the front end: writes third-party-notices.txt beside the page, listing the npm
// packages that go into the bundle (every package of package-lock.json not marked dev) with their
// version, licence and source, followed by their licence files.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

export function noticesText(root) {
  const lock = JSON.parse(readFileSync(path.join(root, 'package-lock.json'), 'utf8'));
  const entries = [];
  for (const [key, info] of Object.entries(lock.packages ?? {})) {
    if (!key.startsWith('node_modules/') || info.dev || info.devOptional) continue;
    const dir = path.join(root, key);
    const manifest = existsSync(path.join(dir, 'package.json')) ? JSON.parse(readFileSync(path.join(dir, 'package.json'), 'utf8')) : {};
    const repository = typeof manifest.repository === 'string' ? manifest.repository : manifest.repository?.url;
    const files = existsSync(dir) ? readdirSync(dir).filter((f) => /^(licen[cs]e|notice|copying)/i.test(f)).sort() : [];
    entries.push({ name: key.slice('node_modules/'.length), version: info.version, license: info.license ?? manifest.license ?? 'UNKNOWN', source: repository ?? info.resolved ?? '', dir, files });
  }
  entries.sort((a, b) => a.name.localeCompare(b.name));
  const texts = [];
  const lines = [
    'Tessellary third-party notices',
    '',
    'Tessellary uses the open-source packages listed below under the licences named for each.',
    'Git is not part of Tessellary: it is the separate program installed on your computer.',
    '',
    'npm packages (the user interface)',
    '',
  ];
  for (const e of entries) {
    const refs = e.files.map((f) => {
      texts.push({ title: `${e.name} ${e.version}: ${f}`, text: readFileSync(path.join(e.dir, f), 'utf8').trimEnd() });
      return `[${texts.length}]`;
    });
    lines.push(`${e.name} ${e.version}`, `  Licence: ${e.license}`, `  Source: ${e.source}`);
    if (refs.length) lines.push(`  Licence text: ${refs.join(' ')}`);
    lines.push('');
  }
  lines.push('Licence and notice texts', '');
  texts.forEach((t, i) => lines.push(`[${i + 1}] ${t.title}`, '', t.text, '', ''));
  return lines.join('\n');
}

export function thirdPartyNotices() {
  return {
    name: 'third-party-notices',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'third-party-notices.txt', source: noticesText(process.cwd()) });
    },
  };
}
