// Where the first graph puts HEAD, and the header at the smallest window size (960 × 600) with
// every badge and icon showing. Screenshots go to build/e2e-screenshots/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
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
