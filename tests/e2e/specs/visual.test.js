// What the screens look like, measured on the page in both themes: short ids under fork and merge
// nodes with no edge across them, the graph's lanes in view after the diff panel was open, the
// sidebar's titles on one line at its narrowest, status letters with enough contrast, the inspector
// of a rename, and the update toast above the status bar. Screenshots go to build/e2e-screenshots/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, symlinkSync, unlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { inflateSync } from 'node:zlib';
import { git, openApp, tempDir } from '../support/app.js';

// Main with a fork into three branches that an octopus merge joins again, then a rename; in the
// working tree a modified, a deleted, a new, a renamed and a type-changed file.
function makeForkRepo(name) {
  const parent = tempDir('tsl-repo-');
  const dir = path.join(parent, name);
  mkdirSync(dir);
  const write = (file, text) => writeFileSync(path.join(dir, file), text);
  git(dir, 'init', '-q', '-b', 'main');
  write('a.txt', 'alpha\n');
  write('keep.txt', 'keep\n');
  write('gone.txt', 'gone\n');
  write('link.txt', 'link\n');
  write('old-name.txt', 'moving\n');
  git(dir, 'add', '.');
  git(dir, 'commit', '-q', '-m', 'Start');
  write('base.txt', 'base\n');
  git(dir, 'add', '.');
  git(dir, 'commit', '-q', '-m', 'Base');
  git(dir, 'tag', 'v1.0');
  for (const branch of ['one', 'two', 'three']) {
    git(dir, 'switch', '-q', '-c', branch, 'main');
    write(`${branch}.txt`, `${branch}\n`);
    git(dir, 'add', '.');
    git(dir, 'commit', '-q', '-m', `Work on ${branch}`);
  }
  git(dir, 'switch', '-q', 'main');
  write('main.txt', 'main\n');
  git(dir, 'add', '.');
  git(dir, 'commit', '-q', '-m', 'Main work');
  git(dir, 'merge', '-q', '--no-ff', '-m', 'Merge one, two and three', 'one', 'two', 'three');
  git(dir, 'mv', 'a.txt', 'alpha.txt');
  git(dir, 'commit', '-q', '-m', 'Rename a to alpha');

  write('keep.txt', 'keep\nchanged\n');
  unlinkSync(path.join(dir, 'gone.txt'));
  write('new.txt', 'new\n');
  git(dir, 'mv', 'old-name.txt', 'new-name.txt');
  unlinkSync(path.join(dir, 'link.txt'));
  symlinkSync('keep.txt', path.join(dir, 'link.txt'));
  return { dir, remove: () => rmSync(parent, { recursive: true, force: true }) };
}

const graph = (page) => page.getByRole('application', { name: /^Commit graph with/ });

async function openThroughPicker(page) {
  await page.getByRole('button', { name: 'Open repository…' }).click();
  await page.getByRole('navigation', { name: 'Repository' }).waitFor({ timeout: 10000 });
}

// The lane colours of the current theme as [r, g, b].
async function laneColours(page) {
  return page.evaluate(() => {
    const probe = document.createElement('span');
    document.body.append(probe);
    const out = [];
    for (let i = 0; i < 8; i++) {
      probe.style.color = `var(--lane-${i})`;
      out.push(getComputedStyle(probe).color.match(/\d+/g).slice(0, 3).map(Number));
    }
    probe.remove();
    return out;
  });
}

// The History list's rows, newest first: subject and lane (from the dot's lane colour).
async function historyRows(page) {
  await page.getByRole('tab', { name: 'History' }).click();
  await page.getByText('Start', { exact: true }).waitFor();
  const lanes = await laneColours(page);
  const rows = await page.evaluate(() =>
    [...document.querySelectorAll('[role="listitem"]')].sort((a, b) => a.ariaPosInSet - b.ariaPosInSet).map((item) => {
      const dot = item.querySelector('span[aria-hidden="true"]');
      const style = getComputedStyle(dot);
      const colour = dot.classList.contains('border-2') ? style.borderTopColor : style.backgroundColor;
      return { subject: item.querySelector('.truncate.flex-1, .flex-1.truncate')?.textContent ?? '', colour: colour.match(/\d+/g).slice(0, 3).map(Number) };
    }),
  );
  return rows.map((r) => ({ subject: r.subject, lane: lanes.findIndex((c) => c.every((v, i) => v === r.colour[i])) }));
}

// Pixels of the canvas inside a box (CSS pixels relative to the canvas), as [r, g, b] triples.
function canvasPixels(page, box) {
  return page.evaluate(({ x, y, w, h }) => {
    const canvas = document.querySelector('canvas[role="application"]');
    const ratio = canvas.width / canvas.clientWidth;
    const data = canvas.getContext('2d').getImageData(Math.round(x * ratio), Math.round(y * ratio), Math.round(w * ratio), Math.round(h * ratio)).data;
    const out = [];
    for (let i = 0; i < data.length; i += 4) out.push([data[i], data[i + 1], data[i + 2], data[i + 3]]);
    return out;
  }, box);
}

// An edge's stroke is a lane colour: saturated, where the short ids and the background are grey.
const saturated = ([r, g, b, a]) => a > 100 && Math.max(r, g, b) - Math.min(r, g, b) > 40;

const luminance = ([r, g, b]) => {
  const lin = (v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// The pixels of a PNG screenshot (8-bit RGB or RGBA, not interlaced) as [r, g, b] triples.
function pngPixels(png) {
  let at = 8;
  let width = 0;
  let channels = 0;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      assert.equal(body[8], 8);
      channels = { 2: 3, 6: 4 }[body[9]];
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = [];
  let previous = Buffer.alloc(stride);
  for (let y = 0; y * (stride + 1) < raw.length; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? line[i - channels] : 0;
      const up = previous[i];
      const corner = i >= channels ? previous[i - channels] : 0;
      const paeth = () => {
        const p = left + up - corner;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        return pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      };
      const add = [0, left, up, (left + up) >> 1, filter === 4 ? paeth() : 0][filter];
      line[i] = (line[i] + add) & 255;
    }
    rows.push(line);
    previous = line;
  }
  const out = [];
  for (const line of rows) for (let i = 0; i < stride; i += channels) out.push([line[i], line[i + 1], line[i + 2]]);
  return out;
}

// The contrast of a status letter as drawn: its square's most common pixel against the glyph pixel
// that differs most from it, read from a screenshot of the letter.
async function drawnContrast(locator) {
  const pixels = pngPixels(await locator.screenshot());
  const counts = new Map();
  for (const p of pixels) counts.set(p.join(), (counts.get(p.join()) ?? 0) + 1);
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
  return Math.max(...pixels.map((p) => contrast(p, background)));
}

test('graph, Changes view, inspector and sidebar as a demanding user sees them, in both themes', async () => {
  const repo = makeForkRepo('fork');
  for (const colorScheme of ['dark', 'light']) {
    const app = await openApp({ dialogFolders: [repo.dir], colorScheme });
    try {
      const { page } = app;
      await openThroughPicker(page);
      const rows = await historyRows(page);
      assert.equal(rows.length, 8);
      assert.ok(rows.every((r) => r.lane >= 0), JSON.stringify(rows));
      const laneCount = Math.max(...rows.map((r) => r.lane)) + 1;
      assert.equal(laneCount, 4);

      // At 150 % the whole history fits; "H" shows it with the oldest row 50 px from the left
      // and the lanes centred, so every node's place follows from its row and lane.
      await page.getByRole('tab', { name: 'Graph' }).click();
      await graph(page).focus();
      for (let i = 0; i < 3; i++) await page.keyboard.press('+');
      await page.getByLabel('Zoom 150 percent').waitFor();
      await page.keyboard.press('h');
      await page.waitForTimeout(100);
      await app.screenshot(`graph-fork-octopus-150-${colorScheme}`);
      const canvas = await graph(page).boundingBox();
      const scale = 1.5;
      const radius = Math.min(6, 5 * scale);
      const nodeAt = (row, lane) => ({
        x: 50 + (rows.length - 1 - row) * 46 * scale,
        y: canvas.height / 2 + (lane - (laneCount - 1) / 2) * 44 * scale,
      });
      for (const [row, r] of rows.entries()) {
        const n = nodeAt(row, r.lane);
        // The short id: 7 characters of 10 px monospace, its middle 11 px below the node.
        const idBox = { x: n.x - 20, y: n.y + radius + 7, w: 40, h: 8 };
        const crossing = (await canvasPixels(page, idBox)).filter(saturated);
        assert.equal(crossing.length, 0, `an edge crosses the short id of "${r.subject}" (${crossing.length} pixels)`);
      }

      // Changes view with several kinds of change; every status letter readable.
      await page.getByRole('button', { name: /Working changes/ }).click();
      const files = page.getByRole('list', { name: 'Changed files' });
      await page.getByRole('heading', { name: '5 changed files' }).waitFor({ timeout: 10000 });
      await page.getByRole('checkbox', { name: 'Include new.txt in the commit' }).uncheck();
      await files.getByText('keep.txt', { exact: true }).click();
      await page.getByText('Last commit → working tree').waitFor();
      await app.screenshot(`changes-kinds-${colorScheme}`);
      const letters = files.getByRole('img');
      assert.equal(await letters.count(), 5);
      for (let i = 0; i < 5; i++) {
        const letter = letters.nth(i);
        const ratio = await drawnContrast(letter);
        assert.ok(ratio >= 4.5, `status letter "${await letter.getAttribute('aria-label')}" has contrast ${ratio.toFixed(2)}`);
        const size = await letter.evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
        assert.ok(size >= 11, `status letter of ${size} px`);
      }

      // Back to the Graph with the diff panel open: every lane's nodes are still on the canvas.
      await page.getByRole('tab', { name: 'Graph' }).click();
      await page.waitForTimeout(150);
      await app.screenshot(`graph-after-diff-${colorScheme}`);
      const shown = await graph(page).boundingBox();
      const pixels = await canvasPixels(page, { x: 0, y: 0, w: shown.width, h: shown.height });
      const lanes = await laneColours(page);
      for (let lane = 0; lane < laneCount; lane++) {
        // Nodes are opaque; edges are drawn at 85 % and do not count.
        const exact = pixels.filter((p) => p[3] === 255 && p.slice(0, 3).every((v, i) => Math.abs(v - lanes[lane][i]) <= 2)).length;
        assert.ok(exact >= 40, `lane ${lane} has no node in view after the diff panel opened (${exact} pixels)`);
      }
      await page.getByRole('button', { name: 'Close diff' }).click();

      // The inspector of the rename: the full id fits, the file row shows both names.
      await page.getByRole('tab', { name: 'History' }).click();
      await page.getByText('Rename a to alpha', { exact: true }).click();
      const inspector = page.getByRole('complementary', { name: 'Inspector' });
      const fileRow = inspector.getByRole('list', { name: 'Changed files' }).getByRole('button');
      await fileRow.getByText('a.txt → alpha.txt').waitFor();
      const id = git(repo.dir, 'rev-parse', 'HEAD').trim();
      const idText = inspector.getByText(id, { exact: true });
      const fits = await idText.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const panel = el.closest('aside').getBoundingClientRect();
        return el.scrollWidth <= el.clientWidth && box.right <= panel.right;
      });
      assert.ok(fits, 'the full commit id is cut off');
      await app.screenshot(`inspector-rename-${colorScheme}`);

      // The sidebar at its narrowest: titles on one line, shortened with their text as tooltip.
      const resizer = page.getByRole('separator', { name: 'Resize sidebar' });
      await resizer.focus();
      for (let i = 0; i < 6; i++) await page.keyboard.press('ArrowLeft');
      const nav = page.getByRole('navigation', { name: 'Repository' });
      assert.equal(Math.round((await nav.boundingBox()).width), 160);
      for (const title of ['Working changes', 'Local branches', 'Remote branches', 'Tags', 'Stashes', 'Worktrees']) {
        const label = nav.getByText(title, { exact: true });
        const lines = await label.evaluate((el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)));
        assert.equal(lines, 1, `"${title}" takes ${lines} lines`);
        const clipped = await label.evaluate((el) => el.scrollWidth > el.clientWidth);
        if (clipped) assert.equal(await label.getAttribute('title'), title);
      }
      await app.screenshot(`sidebar-min-${colorScheme}`);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  }
  repo.remove();
});

test('the update toast sits above the status bar at the smallest window size', async () => {
  const repo = makeForkRepo('toast');
  // The build has no update service; the page is answered as if one offered a release.
  const app = await openApp({ dialogFolders: [repo.dir], viewport: { width: 960, height: 600 }, goto: false });
  try {
    const { page } = app;
    await page.route('**/ipc/update_settings', (route) => route.fulfill({ json: { available: true, currentVersion: '1.0.0' } }));
    await page.route('**/ipc/check_for_update', (route) =>
      route.fulfill({ json: { version: '1.1.0', currentVersion: '1.0.0', notes: 'Faster graph.', date: null } }),
    );
    await page.goto(app.server.url);
    await openThroughPicker(page);
    const toast = page.getByRole('status', { name: 'Software update' });
    await toast.getByText('Tessellary 1.1.0 is available').waitFor({ timeout: 15000 });
    const box = await toast.boundingBox();
    const bar = await page.locator('footer').boundingBox();
    assert.ok(box.y + box.height <= bar.y, `toast ends at ${box.y + box.height}, status bar starts at ${bar.y}`);
    await app.screenshot('update-toast-960x600');
  } finally {
    await app.close();
    repo.remove();
  }
});
