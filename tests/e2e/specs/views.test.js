// The centre views against the real program: the graph of a long history with merges that pages
// as it is scrolled, the commit hover card beside menus and resizes, a selected commit's details
// and diff, the History list, and the Changes view
// staging and committing chosen files (a rename among them), with the notices of binary and
// too-large diffs.
// Screenshots go to build/e2e-screenshots/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { git, makeRepo, openApp, tempDir } from '../support/app.js';

// A history of `count` commits on main, every 100th a merge of a short side line, built in one
// `git fast-import` run; the tip is a merge that changes two files.
function makeLongHistory(name, count) {
  const parent = tempDir('tsl-repo-');
  const dir = path.join(parent, name);
  mkdirSync(dir);
  git(dir, 'init', '-q', '-b', 'main');
  const lines = [];
  let mark = 0;
  const at = (n) => `Ada Tester <ada@example.com> ${1_700_000_000 + n * 60} +0000`;
  const data = (text) => `data ${Buffer.byteLength(text)}\n${text}`;
  const main = [];
  for (let i = 1; i <= count; i++) {
    if (i % 100 === 0 || i === count) {
      const side = ++mark;
      lines.push('commit refs/heads/side', `mark :${side}`, `committer ${at(i)}`, data(`Side work ${i}\n`));
      lines.push(`from :${main[i - 6] ?? main[0]}`, 'M 644 inline side.txt', data(`side ${i}\n`));
      const m = ++mark;
      main.push(m);
      lines.push('commit refs/heads/main', `mark :${m}`, `committer ${at(i)}`, data(`Merge side work ${i}\n`));
      lines.push(`from :${main[i - 2]}`, `merge :${side}`, 'M 644 inline notes.txt', data(`notes after ${i}\nsecond line\n`));
    } else {
      const m = ++mark;
      main.push(m);
      lines.push('commit refs/heads/main', `mark :${m}`, `committer ${at(i)}`, data(`Commit number ${i}\n`));
      if (i > 1) lines.push(`from :${main[i - 2]}`);
      lines.push('M 644 inline notes.txt', data(`notes ${i}\n`));
    }
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: dir, input: `${lines.join('\n')}\n`, stdio: ['pipe', 'ignore', 'pipe'] });
  git(dir, 'reset', '-q', '--hard', 'main');
  git(dir, 'tag', 'v1.0', `main~${Math.min(10, count - 1)}`);
  return { dir, remove: () => rmSync(parent, { recursive: true, force: true }) };
}

const graph = (page) => page.getByRole('application', { name: /^Commit graph with/ });

async function openThroughPicker(page) {
  await page.getByRole('button', { name: 'Open repository…' }).click();
  await page.getByRole('navigation', { name: 'Repository' }).waitFor({ timeout: 10000 });
}

test('the graph shows a long history with merges and loads older pages as it scrolls', async () => {
  const repo = makeLongHistory('long', 1500);
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openThroughPicker(page);
    await graph(page).and(page.getByLabel(/with 1,000 loaded commits/)).waitFor({ timeout: 10000 });
    await page.locator('footer').getByText('1,000+ commits').waitFor();
    await app.screenshot('graph-dark');

    const box = await graph(page).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // 1,500 commits on main and 15 side commits: scrolling towards the oldest loads the rest.
    for (let i = 0; i < 4; i++) await page.mouse.wheel(-12000, 0);
    await page.getByLabel(/with 1,515 loaded commits/).waitFor({ timeout: 10000 });
    await page.locator('footer').getByText('1,515 commits').waitFor();
    await app.screenshot('graph-paged');

    // The keyboard selects HEAD (the tip merge) and the inspector shows it compared with parent 1.
    await graph(page).focus();
    await page.keyboard.press('h');
    await page.keyboard.press('ArrowLeft');
    await page.getByText(/^Selected commit [0-9a-f]{8}: Merge side work 1500$/).waitFor();
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await inspector.getByText('Merge commit. Compare against:').waitFor();
    await inspector.getByText('1 file', { exact: true }).waitFor();
    await inspector.getByRole('list', { name: 'Changed files' }).getByText('notes.txt').click();
    const diff = page.getByRole('list', { name: 'File diff' });
    await diff.getByText('notes after 1500').waitFor();
    await diff.getByText('second line').waitFor();
    await app.screenshot('graph-selected-diff');
    await page.getByRole('button', { name: 'Switch to light theme' }).click();
    await app.screenshot('graph-selected-diff-light');
    await page.getByRole('button', { name: 'Switch to dark theme' }).click();

    // Parent 2 is the side commit: the file list and the open diff follow.
    await inspector.getByRole('radio', { name: /Parent 2/ }).check();
    assert.equal(await diff.count(), 0);
    await inspector.getByText('2 files', { exact: true }).waitFor();

    // Left walks first parents: the commit before the merge.
    await graph(page).focus();
    await page.keyboard.press('ArrowLeft');
    await page.getByText(/^Selected commit [0-9a-f]{8}: Commit number 1499$/).waitFor();
    await inspector.getByText('Commit number 1499').waitFor();
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

// A repository with two committed files and, in the working tree: both files modified, a new
// text file, a binary file and a text file whose diff is over 2 MB.
test('the commit hover card makes way for a menu and goes when the canvas changes size', async () => {
  const repo = makeRepo('demo', { commits: 3 });
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openThroughPicker(page);
    const canvas = page.getByRole('application', { name: /^Commit graph with 3 loaded commits/ });
    await canvas.waitFor({ timeout: 10000 });
    // A short history is shown whole: the oldest commit 50 px from the left, one per 46 px.
    const box = await canvas.boundingBox();
    const newest = { x: box.x + 50 + 2 * 46, y: box.y + box.height / 2 };
    const card = page.getByRole('tooltip');
    await page.mouse.move(newest.x, newest.y);
    await card.getByText('Commit number 3').waitFor({ timeout: 5000 });

    await page.mouse.click(newest.x, newest.y, { button: 'right' });
    await page.getByRole('menu').waitFor();
    await page.mouse.move(newest.x - 3, newest.y - 3);
    await page.waitForTimeout(200);
    assert.equal(await card.count(), 0, 'the card shows beside the open menu');
    await page.mouse.click(box.x + 20, box.y + 20);
    await page.getByRole('menu').waitFor({ state: 'detached' });
    await page.mouse.move(newest.x, newest.y);
    await card.waitFor({ timeout: 5000 });

    await page.setViewportSize({ width: 1100, height: 700 });
    await card.waitFor({ state: 'detached', timeout: 5000 });
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

function makeWorkingTree(name) {
  const parent = tempDir('tsl-repo-');
  const dir = path.join(parent, name);
  mkdirSync(dir);
  git(dir, 'init', '-q', '-b', 'main');
  writeFileSync(path.join(dir, 'a.txt'), 'alpha\n');
  writeFileSync(path.join(dir, 'b.txt'), 'beta\n');
  git(dir, 'add', '.');
  git(dir, 'commit', '-q', '-m', 'Start');
  writeFileSync(path.join(dir, 'a.txt'), 'alpha\nalpha two\n');
  writeFileSync(path.join(dir, 'b.txt'), 'beta\nbeta two\n');
  writeFileSync(path.join(dir, 'c.txt'), 'gamma\n');
  writeFileSync(path.join(dir, 'bin.dat'), Buffer.from([0, 1, 2, 3, 0, 255, 254, 0]));
  writeFileSync(path.join(dir, 'big.txt'), ('y'.repeat(99) + '\n').repeat(22000));
  return { dir, remove: () => rmSync(parent, { recursive: true, force: true }) };
}

test('the Changes view shows diffs and notices, and commits only the chosen files', async () => {
  const repo = makeWorkingTree('work');
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openThroughPicker(page);
    await page.getByRole('button', { name: /Working changes/ }).click();
    const files = page.getByRole('list', { name: 'Changed files' });
    await page.getByRole('heading', { name: '5 changed files' }).waitFor({ timeout: 10000 });

    await files.getByText('a.txt', { exact: true }).click();
    await page.getByText('Last commit → working tree').waitFor();
    await page.getByRole('list', { name: 'File diff' }).getByText('alpha two').waitFor();
    await page.getByRole('button', { name: 'Side by side' }).click();
    await page.getByRole('list', { name: 'File diff, side by side' }).getByText('alpha two').waitFor();
    await app.screenshot('changes-split-diff');
    await page.getByRole('button', { name: 'Inline' }).click();

    await files.getByText('bin.dat', { exact: true }).click();
    await page.getByText('Binary file', { exact: true }).waitFor();
    await page.getByText('Untracked file').waitFor();
    await app.screenshot('changes-binary');
    await files.getByText('big.txt', { exact: true }).click();
    await page.getByText('Diff too large to display').waitFor();
    await page.getByText('Over 2 MB.').waitFor();
    await app.screenshot('changes-too-large');

    for (const name of ['b.txt', 'bin.dat', 'big.txt']) await page.getByRole('checkbox', { name: `Include ${name} in the commit` }).uncheck();
    await page.getByText('2 of 5 files').waitFor();
    await page.getByRole('textbox', { name: 'Commit message' }).fill('Commit a and c');
    await page.getByRole('button', { name: 'Commit to main' }).click();
    await page.getByRole('heading', { name: '3 changed files' }).waitFor({ timeout: 10000 });
    await page.waitForFunction(() => document.querySelector('textarea[aria-label="Commit message"]')?.value === '');
    assert.equal(git(repo.dir, 'show', '--name-only', '--format=%s', 'HEAD').trim(), 'Commit a and c\n\na.txt\nc.txt');
    await app.screenshot('changes-after-commit');
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

test('a rename made with git mv is committed from the Changes view as a rename', async () => {
  const repo = makeWorkingTree('rename');
  git(repo.dir, 'checkout', '-q', '--', '.');
  git(repo.dir, 'clean', '-qfd');
  mkdirSync(path.join(repo.dir, 'docs'));
  git(repo.dir, 'mv', 'a.txt', 'docs/moved.txt');
  writeFileSync(path.join(repo.dir, 'b.txt'), 'beta\nbeta two\n');
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openThroughPicker(page);
    await page.getByRole('tab', { name: 'Changes' }).click();
    await page.getByRole('heading', { name: '2 changed files' }).waitFor({ timeout: 10000 });
    const files = page.getByRole('list', { name: 'Changed files' });
    await files.getByText('a.txt → docs/moved.txt').waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'Include docs/moved.txt in the commit' }).isChecked(), true);
    await page.getByRole('checkbox', { name: 'Include b.txt in the commit' }).uncheck();
    await page.getByText('1 of 2 files').waitFor();
    await page.getByRole('textbox', { name: 'Commit message' }).fill('Move a into docs');
    await page.getByRole('button', { name: 'Commit to main' }).click();
    await page.getByRole('heading', { name: '1 changed file' }).waitFor({ timeout: 10000 });
    await page.waitForFunction(() => document.querySelector('textarea[aria-label="Commit message"]')?.value === '');
    assert.equal(git(repo.dir, 'show', '-M', '--name-status', '--format=%s', 'HEAD').trim(), 'Move a into docs\n\nR100\ta.txt\tdocs/moved.txt');
    assert.equal(git(repo.dir, 'status', '--porcelain'), ' M b.txt\n');
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

test('a stopped merge: marking the conflict resolved after the marker warning, then committing it', async () => {
  const repo = makeWorkingTree('merge');
  git(repo.dir, 'checkout', '-q', '--', '.');
  git(repo.dir, 'clean', '-qfd');
  git(repo.dir, 'switch', '-q', '-c', 'other');
  writeFileSync(path.join(repo.dir, 'a.txt'), 'alpha from other\n');
  git(repo.dir, 'commit', '-q', '-am', 'Other side');
  git(repo.dir, 'switch', '-q', 'main');
  writeFileSync(path.join(repo.dir, 'a.txt'), 'alpha from main\n');
  git(repo.dir, 'commit', '-q', '-am', 'Main side');
  assert.throws(() => git(repo.dir, 'merge', '-q', 'other'));
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openThroughPicker(page);
    await page.getByRole('tab', { name: 'Changes' }).click();
    await page.getByText('Merge is in progress. Resolve conflicts, then commit.').waitFor({ timeout: 10000 });
    await page.waitForFunction(() => document.querySelector('textarea[aria-label="Commit message"]')?.value.startsWith("Merge branch 'other'"));
    await app.screenshot('changes-conflict');

    await page.getByRole('button', { name: 'Mark a.txt resolved' }).click({ force: true });
    const dialog = page.getByRole('dialog', { name: 'Conflict markers are still there' });
    await dialog.getByText('a.txt still contains conflict markers.').waitFor();
    await dialog.getByRole('button', { name: 'Mark resolved anyway' }).click();
    await page.getByText('Merge is in progress. Commit to finish.').waitFor({ timeout: 10000 });
    await page.getByRole('heading', { name: '1 changed file' }).waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'Include a.txt in the commit' }).isDisabled(), true);

    await page.getByRole('button', { name: 'Commit to main' }).click();
    await page.getByText('No changes', { exact: true }).waitFor({ timeout: 10000 });
    assert.equal(await page.getByText(/is in progress/).count(), 0);
    // The form clears once the operation's refresh and undo check are done.
    await page.waitForFunction(() => document.querySelector('textarea[aria-label="Commit message"]')?.value === '');
    assert.match(git(repo.dir, 'log', '-1', '--format=%s %p'), /^Merge branch 'other' [0-9a-f]+ [0-9a-f]+\n$/);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});
