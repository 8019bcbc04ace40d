// The About dialog in the served page: both documents load from the program's own assets under
// the content security policy, and the dialog closes on Escape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from '../support/app.js';

test('the About dialog shows the privacy document and the generated notices', async () => {
  const app = await openApp();
  try {
    const { page } = app;
    await page.getByRole('button', { name: 'Privacy' }).click();
    const dialog = page.getByRole('dialog', { name: 'About Tessellary' });
    await dialog.getByRole('heading', { name: 'Connections Tessellary makes' }).waitFor({ timeout: 10000 });
    assert.equal(await dialog.locator('li').count() >= 9, true);
    await dialog.getByRole('tab', { name: 'Third-party notices' }).click();
    await dialog.getByText(/^zustand \d/m).waitFor({ timeout: 10000 });
    const notices = await dialog.locator('pre').innerText();
    for (const library of ['nlohmann-json3', 'webkit2gtk', 'gtk+3.0', 'libsecret', 'curl', 'sqlite3', 'libsodium', 'brotli']) {
      assert.match(notices, new RegExp(`^${library.replace('+', '\\+')} \\([^)]+\\) \\S+\\n  Licence: \\S`, 'm'), library);
    }
    await app.screenshot('about-notices');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', timeout: 5000 });
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});
