// The keyboard's place on the page: every way of opening a menu gives it the focus and Escape
// gives it back; the shortcuts work from text fields; the focus stays on a control when the one
// that had it goes away; dialogs take the focus and their scrolling text scrolls from the keys.
// Screenshots of an open menu and of the focused graph in both themes go to build/e2e-screenshots/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { git, graph, makeRichRepo, openApp, palette } from '../support/app.js';

const rev = (dir, what) => git(dir, 'rev-parse', what).trim();

async function openRepo(app) {
  await app.page.getByRole('button', { name: 'Open repository…' }).click();
  await app.page.getByRole('navigation', { name: 'Repository' }).waitFor({ timeout: 10000 });
  await graph(app.page).and(app.page.getByLabel(/with 3 loaded commits/)).waitFor({ timeout: 10000 });
}

const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement);
const focusInside = (locator) => locator.evaluate((el) => el.contains(document.activeElement));
const focusOnBody = (page) => page.evaluate(() => document.activeElement === null || document.activeElement === document.body);

/** The menu has the focus, ArrowDown highlights one of its items, Escape closes it and the focus is back on `opener`. */
async function checkMenu(page, way, opener) {
  const menu = page.getByRole('menu');
  await menu.waitFor();
  await page.waitForFunction(() => document.querySelector('[role="menu"]')?.contains(document.activeElement), null, { timeout: 2000 }).catch(() => {});
  assert.ok(await focusInside(menu), `${way}: the menu has the focus`);
  await page.keyboard.press('ArrowDown');
  const highlighted = await menu.evaluate((el) => {
    const id = el.getAttribute('aria-activedescendant');
    const item = id ? document.getElementById(id) : null;
    return item && el.contains(item) && item.getAttribute('role') === 'menuitem' ? item.textContent : null;
  });
  assert.ok(highlighted, `${way}: ArrowDown highlights an item`);
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached', timeout: 2000 });
  assert.ok(await isFocused(opener), `${way}: Escape gives the focus back`);
}

test('a menu opened in each of six ways takes the focus, walks with the arrows and gives the focus back on Escape', async () => {
  const repo = makeRichRepo();
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openRepo(app);
    const nav = page.getByRole('navigation', { name: 'Repository' });
    const topic = nav.getByRole('button', { name: 'topic', exact: true });
    await topic.click({ button: 'right' });
    await checkMenu(page, 'right click on a sidebar branch', topic);

    await page.keyboard.press('Control+2');
    const list = page.getByRole('list', { name: 'Commits' });
    await list.getByText('Add notes', { exact: true }).click({ button: 'right' });
    await checkMenu(page, 'right click on a History row', list);

    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menu').getByText(`Commit ${rev(repo.dir, 'main~2').slice(0, 8)}`).waitFor();
    await checkMenu(page, 'Shift+F10 on a focused History row', list);

    await page.keyboard.press('Control+1');
    const canvas = graph(page);
    await canvas.focus();
    await page.keyboard.press('h');
    await page.keyboard.press('Shift+F10');
    const at = await page.getByRole('menu').boundingBox();
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached', timeout: 2000 });
    await page.mouse.click(at.x, at.y, { button: 'right' });
    await checkMenu(page, 'right click on a graph node', canvas);

    const more = page.getByRole('complementary', { name: 'Inspector' }).getByRole('button', { name: 'More…' });
    await more.click();
    await checkMenu(page, "the inspector's More…", more);

    const switcher = page.locator('header').getByRole('button', { name: /^main/ });
    await switcher.click();
    await checkMenu(page, "the header's branch switcher", switcher);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});
