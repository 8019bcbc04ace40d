// Build step of the program: lists the C++ libraries compiled into it and the system libraries it
// links, from the files the build really uses (the headers of header-only libraries, the shared
// libraries on the link line), each with the Debian package that ships the file, its version,
// licence and source, and the package's copyright text plus the common licence texts it points
// to. Writes JSON that the front end's notices step (ui/notices-plugin.mjs) turns into text.
//   node tools/native-notices.mjs OUT.json compiled=/usr/include/nlohmann/json.hpp linked=/usr/lib/.../libfoo.so ...
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';

// The package that ships a file, as dpkg knows it ("libsqlite3-0:amd64").
function owner(file) {
  const real = realpathSync(file);
  for (const candidate of [real, real.replace(/^\/usr\/lib\//, '/lib/'), file]) {
    try {
      const line = execFileSync('dpkg-query', ['-S', candidate], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n')[0];
      const at = line.lastIndexOf(': ');
      if (at > 0) return line.slice(0, at).split(', ')[0];
    } catch {
      // not this spelling of the path (merged /usr): try the next
    }
  }
  return null;
}

function field(pkg, name) {
  return execFileSync('dpkg-query', ['-W', `-f=\${${name}}`, pkg], { encoding: 'utf8' }).trim();
}

// The licence of the package's main files from its machine-readable copyright file: the
// "License:" of the "Files: *" paragraph (else of the first paragraph with one).
export function copyrightLicence(text) {
  const paragraphs = text.split(/\n\s*\n/);
  let first = null;
  for (const p of paragraphs) {
    const licence = /^License:[ \t]*(.+)$/m.exec(p)?.[1]?.trim();
    if (!licence) continue;
    if (/^Files:[ \t]*\*[ \t]*$/m.test(p)) return licence;
    first ??= /^Files:/m.test(p) ? licence : null;
  }
  return first;
}

// The texts under /usr/share/common-licenses that a copyright file refers to.
function commonLicences(text) {
  const names = new Set();
  for (const m of text.matchAll(/\/usr\/share\/common-licenses\/([A-Za-z0-9.+_-]+[A-Za-z0-9+_-])/g)) names.add(m[1]);
  return [...names].filter((n) => existsSync(`/usr/share/common-licenses/${n}`)).sort();
}

function licenceOf(copyright) {
  if (!copyright) return 'UNKNOWN';
  const named = copyrightLicence(copyright);
  if (named) return named;
  const common = commonLicences(copyright);
  return common.length ? `as its copyright text states (it refers to ${common.join(', ')})` : 'as its copyright text states';
}

function describe(pkg, kind, files) {
  const bare = pkg.split(':')[0];
  const copyrightFile = `/usr/share/doc/${bare}/copyright`;
  const copyright = existsSync(copyrightFile) ? readFileSync(copyrightFile, 'utf8') : '';
  return {
    kind,
    name: field(pkg, 'source:Package') || bare,
    package: bare,
    version: field(pkg, 'Version'),
    licence: licenceOf(copyright),
    source: field(pkg, 'Homepage'),
    files,
    copyright: copyright.trimEnd(),
    commonLicences: commonLicences(copyright),
  };
}

export function nativeNotices(items) {
  const byPackage = new Map();
  for (const item of items) {
    const eq = item.indexOf('=');
    const kind = item.slice(0, eq);
    const file = item.slice(eq + 1);
    if (!file || !existsSync(file)) continue;
    const pkg = owner(file);
    if (!pkg) throw new Error(`no package ships ${file}`);
    const entry = byPackage.get(pkg) ?? { kind, files: [] };
    // A library both compiled in and linked counts as linked.
    if (kind === 'linked') entry.kind = 'linked';
    entry.files.push(realpathSync(file));
    byPackage.set(pkg, entry);
  }
  const entries = [...byPackage].map(([pkg, e]) => describe(pkg, e.kind, [...new Set(e.files)].sort()));
  entries.sort((a, b) => a.kind.localeCompare(b.kind) || a.name.localeCompare(b.name) || a.package.localeCompare(b.package));
  const licences = {};
  for (const name of new Set(entries.flatMap((e) => e.commonLicences))) {
    licences[name] = readFileSync(`/usr/share/common-licenses/${name}`, 'utf8').trimEnd();
  }
  return { entries, commonLicences: licences };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [out, ...items] = process.argv.slice(2);
  writeFileSync(out, JSON.stringify(nativeNotices(items), null, 1));
}
