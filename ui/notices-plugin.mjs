// Build step of the front end: writes third-party-notices.txt beside the page, listing the C++
// libraries compiled into the program and the system libraries it links (the JSON that
// tools/native-notices.mjs wrote from the program's build, named by TESSELLARY_NATIVE_NOTICES),
// then the npm packages that go into the bundle (every package of package-lock.json not marked
// dev), each with its version, licence and source, followed by their licence texts.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

const NATIVE_SECTIONS = [
  ['compiled', 'C++ libraries compiled into the program'],
  ['linked', 'System libraries the program links (Debian packages)'],
];

function readNative(file) {
  return file && existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : { entries: [], commonLicences: {} };
}

export function noticesText(root, native = readNative(process.env.TESSELLARY_NATIVE_NOTICES)) {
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
  ];
  // One reference per distinct text: packages built from one source share their copyright file.
  const refOf = new Map();
  const reference = (title, text) => {
    if (!refOf.has(text)) {
      texts.push({ title, text });
      refOf.set(text, `[${texts.length}]`);
    }
    return refOf.get(text);
  };
  for (const [kind, heading] of NATIVE_SECTIONS) {
    const listed = native.entries.filter((e) => e.kind === kind);
    if (!listed.length) continue;
    lines.push(heading, '');
    for (const e of listed) {
      const refs = [];
      if (e.copyright) refs.push(reference(`${e.package} ${e.version}: copyright`, e.copyright));
      for (const name of e.commonLicences) refs.push(reference(`Licence text: ${name}`, native.commonLicences[name]));
      lines.push(`${e.name} (${e.package}) ${e.version}`, `  Licence: ${e.licence}`);
      if (e.source) lines.push(`  Source: ${e.source}`);
      if (refs.length) lines.push(`  Licence text: ${refs.join(' ')}`);
      lines.push('');
    }
  }
  lines.push('npm packages (the user interface)', '');
  for (const e of entries) {
    const refs = e.files.map((f) => reference(`${e.name} ${e.version}: ${f}`, readFileSync(path.join(e.dir, f), 'utf8').trimEnd()));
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
