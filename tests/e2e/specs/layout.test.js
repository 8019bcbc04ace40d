// Where the first graph puts HEAD, the header at the smallest window size (960 × 600) with
// every badge and icon showing, and the Changes view beside an open diff at that size.
// Screenshots go to build/e2e-screenshots/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { git, graph, makeRepo, openApp, runCommand } from '../support/app.js';

async function openThroughPicker(page) {
  await page.getByRole('button', { name: 'Open repository…' }).click();
  await page.getByRole('navigation', { name: 'Repository' }).waitFor({ timeout: 10000 });
}

// The text of the hover card of the node at a point of the canvas (x and y from its box).
async function hoverCard(page, x, y) {
  const box = await graph(page).boundingBox();
  await page.mouse.move(box.x + 1, box.y + 1);
  await page.mouse.move(box.x + x(box), box.y + y(box));
  const card = page.getByRole('tooltip');
  await card.waitFor({ timeout: 5000 });
  return card.innerText();
}

test('the first graph of a branch 20 commits behind the newest puts HEAD at 70 % of the width', async () => {
  const repo = makeRepo('behind', { commits: 40 });
  git(repo.dir, 'switch', '-q', '-c', 'older', 'main~20');
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openThroughPicker(page);
    await graph(page).and(page.getByLabel(/with 40 loaded commits/)).waitFor({ timeout: 10000 });
    await page.waitForTimeout(150);
    await app.screenshot('graph-head-behind');
    // One lane, centred vertically: HEAD's node sits at 70 % of the width, half-way down.
    assert.match(await hoverCard(page, (b) => b.width * 0.7, (b) => b.height / 2), /^Commit number 20\n/);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

test('after Undo of a merge the short history is shown whole, its root in view', async () => {
  // Six commits: main Commit number 1 to 3 and Main four, topic with two commits from the second.
  const repo = makeRepo('six', { commits: 3 });
  git(repo.dir, 'switch', '-q', '-c', 'topic', 'main~1');
  git(repo.dir, 'commit', '-q', '--allow-empty', '-m', 'Topic one');
  git(repo.dir, 'commit', '-q', '--allow-empty', '-m', 'Topic two');
  git(repo.dir, 'switch', '-q', 'main');
  git(repo.dir, 'commit', '-q', '--allow-empty', '-m', 'Main four');
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openThroughPicker(page);
    await page.getByRole('contentinfo').getByText(/^Refreshed/).waitFor({ timeout: 10000 });
    await runCommand(page, 'merge into main');
    await page.getByRole('dialog', { name: 'Merge' }).getByRole('option', { name: /topic/ }).click();
    const preview = page.getByRole('dialog', { name: 'Merge topic into main' });
    const execute = preview.getByRole('button', { name: 'Merge', exact: true });
    await execute.and(page.locator(':enabled')).waitFor({ timeout: 15000 });
    await execute.click();
    await preview.waitFor({ state: 'detached', timeout: 15000 });
    await page.getByRole('status', { name: 'Undo' }).getByRole('button', { name: 'Undo' }).click();
    await page.getByRole('status', { name: 'Redo' }).waitFor({ timeout: 10000 });
    await page.locator('footer').getByText('6 commits').waitFor();
    await page.waitForTimeout(150);
    await app.screenshot('graph-after-undo-merge');
    // Two lanes centred: the root, on main's lane, 50 px from the left edge.
    assert.match(await hoverCard(page, () => 50, (b) => b.height / 2 - 22), /^Commit number 1\n/);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

// A branch with a GitHub origin, 2 commits ahead of its upstream there and 1 behind, so that every
// header control shows: Pull and Push with badges, Pull request and "View on GitHub".
function makeCrowdedRepo() {
  const repo = makeRepo('tessellary-website', { commits: 2 });
  git(repo.dir, 'remote', 'add', 'origin', 'git@github.com:ada/tessellary-website.git');
  git(repo.dir, 'switch', '-q', '-c', 'feature/header-layout');
  git(repo.dir, 'commit', '-q', '--allow-empty', '-m', 'Only on the remote');
  git(repo.dir, 'update-ref', 'refs/remotes/origin/feature/header-layout', 'HEAD');
  git(repo.dir, 'reset', '-q', '--hard', 'HEAD~1');
  git(repo.dir, 'commit', '-q', '--allow-empty', '-m', 'Local one');
  git(repo.dir, 'commit', '-q', '--allow-empty', '-m', 'Local two');
  git(repo.dir, 'branch', '-q', '--set-upstream-to=origin/feature/header-layout');
  return repo;
}

test('at 960 × 600 every header control is in the window, and nothing scrolls sideways', async () => {
  const repo = makeCrowdedRepo();
  for (const colorScheme of ['dark', 'light']) {
    const app = await openApp({ dialogFolders: [repo.dir], colorScheme, viewport: { width: 960, height: 600 } });
    try {
      const { page } = app;
      await openThroughPicker(page);
      const header = page.locator('header');
      const pull = header.getByRole('button', { name: /^Pull\b/ }).first();
      await pull.and(page.getByTitle('Pull from origin/feature/header-layout')).waitFor({ timeout: 10000 });
      await header.getByRole('button', { name: 'View on GitHub' }).waitFor();
      await page.waitForTimeout(100);
      await app.screenshot(`header-960-${colorScheme}`);
      const controls = await header.evaluate((el) =>
        [...el.querySelectorAll('button, input, [role="tab"]')].map((c) => {
          const r = c.getBoundingClientRect();
          return { name: c.getAttribute('aria-label') || c.textContent.trim() || c.title, left: r.left, right: r.right };
        }),
      );
      for (const name of ['Fetch', 'Pull 1', 'Push 2', 'Pull request', 'Search commits', 'View on GitHub', 'Refresh (Ctrl+R)', 'Switch to light theme', 'Switch to dark theme']) {
        if (name.startsWith('Switch') && !controls.some((c) => c.name === name)) continue;
        assert.ok(controls.some((c) => c.name === name), `no header control named "${name}": ${controls.map((c) => c.name).join(', ')}`);
      }
      for (const c of controls) assert.ok(c.left >= 0 && c.right <= 960, `"${c.name}" spans ${c.left}–${c.right}`);
      const scroll = await page.evaluate(() => ({ width: document.documentElement.scrollWidth, x: window.scrollX }));
      assert.equal(scroll.width, 960);
      const search = await header.getByRole('textbox', { name: 'Search commits' }).evaluate((el) => el.closest('label').getBoundingClientRect().width);
      assert.ok(search >= 150, `search field ${search} px wide`);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  }
  repo.remove();
});

test('a panel resizer keeps its 1 px line and takes the pointer on a strip of 8 px', async () => {
  const repo = makeRepo('resize', { commits: 3 });
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openThroughPicker(page);
    await graph(page).and(page.getByLabel(/with 3 loaded commits/)).waitFor({ timeout: 10000 });
    for (const name of ['Resize sidebar', 'Resize inspector']) {
      const separator = page.getByRole('separator', { name });
      const line = await separator.boundingBox();
      assert.equal(line.width, 1);
      const taken = await separator.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const y = r.top + r.height / 2;
        return [-6, -3.5, -2, 0, 2, 3.5, 6].map((dx) => el.contains(document.elementFromPoint(r.left + 0.5 + dx, y)));
      });
      assert.deepEqual(taken, [false, true, true, true, true, true, false], name);
    }
    // Grabbed 3 px right of its line, on the graph's side, the sidebar resizer still drags.
    const sidebar = page.getByRole('navigation', { name: 'Repository' });
    const before = (await sidebar.boundingBox()).width;
    const line = await page.getByRole('separator', { name: 'Resize sidebar' }).boundingBox();
    await page.mouse.move(line.x + 3, line.y + 200);
    await page.mouse.down();
    await page.mouse.move(line.x + 63, line.y + 200, { steps: 4 });
    await page.mouse.up();
    assert.equal(Math.round((await sidebar.boundingBox()).width), Math.round(before) + 60);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

// A merge stopped at a conflict, with a changed file beside it, so that the Changes view holds the
// banner, the conflicted section, the file list and the commit form all at once.
function makeStoppedMerge() {
  const repo = makeRepo('stopped', { commits: 1 });
  writeFileSync(path.join(repo.dir, 'README.md'), 'intro\n');
  git(repo.dir, 'add', '.');
  git(repo.dir, 'commit', '-q', '-m', 'Add the readme');
  git(repo.dir, 'switch', '-q', '-c', 'feature/header-layout');
  writeFileSync(path.join(repo.dir, 'README.md'), 'intro from the feature\n');
  writeFileSync(path.join(repo.dir, 'header.css'), 'h1 {}\n');
  git(repo.dir, 'add', '.');
  git(repo.dir, 'commit', '-q', '-m', 'Reword the intro');
  git(repo.dir, 'switch', '-q', 'main');
  writeFileSync(path.join(repo.dir, 'README.md'), 'intro on main\n');
  git(repo.dir, 'commit', '-q', '-am', 'Reword the intro on main');
  assert.throws(() => git(repo.dir, 'merge', '-q', 'feature/header-layout'));
  return repo;
}

test('at 960 × 600 the diff of a conflicted file names the file, and the Changes view stays out of its way', async () => {
  const repo = makeStoppedMerge();
  for (const colorScheme of ['dark', 'light']) {
    const app = await openApp({ dialogFolders: [repo.dir], colorScheme, viewport: { width: 960, height: 600 } });
    try {
      const { page } = app;
      await openThroughPicker(page);
      await page.getByRole('tab', { name: 'Changes' }).click();
      await page.getByRole('region', { name: 'Conflicted' }).getByText('README.md').click();
      const diff = page.getByRole('region', { name: 'Diff' });
      await diff.getByText('Conflicted file').waitFor({ timeout: 10000 });
      await page.waitForTimeout(100);
      await app.screenshot(`changes-conflict-diff-960-${colorScheme}`);
      // The file's name is shown whole in the diff's header.
      const name = await diff.getByText('README.md', { exact: true }).evaluate((el) => {
        const text = el.getBoundingClientRect();
        const box = el.parentElement.getBoundingClientRect();
        return { width: text.width, clipped: text.width < 1 || text.right > box.right + 0.5 };
      });
      assert.ok(name.width > 0 && !name.clipped, `the diff's file name is ${name.width} px wide${name.clipped ? ', clipped' : ''}`);
      // Nothing of the Changes view is drawn over the diff's header.
      for (const label of ['Inline', 'Side by side', 'Close diff']) {
        const covered = await diff.getByRole('button', { name: label, exact: true }).evaluate((el) => {
          const r = el.getBoundingClientRect();
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return el.contains(top) ? null : `${top?.tagName} ${top?.textContent?.slice(0, 30)}`;
        });
        assert.equal(covered, null, `"${label}" is covered`);
      }
      // The commit form stays reachable: the Changes view scrolls down to it.
      const commit = page.getByRole('button', { name: 'Commit to main' });
      await commit.scrollIntoViewIfNeeded();
      const inView = await commit.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      });
      assert.ok(inView, 'the commit button cannot be reached');
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  }
  repo.remove();
});
