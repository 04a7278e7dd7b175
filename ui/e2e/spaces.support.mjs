// What the suites that drive the spaces share: clicks that wait for their target, the wheel and the
// workspace manager opened the way a user opens them.

export async function click(app, selector) {
  const el = await app.browser.$(selector);
  await el.waitForClickable({ timeout: 5000, timeoutMsg: `${selector} is not clickable` });
  await el.click();
}

/** Opens the wheel from its launcher, which shows itself while the pointer is over its strip. */
export async function openWheel(app) {
  await (await app.browser.$("[data-slot=wheel-launcher]")).moveTo();
  await click(app, 'button[aria-label="Open workspace wheel"]');
  await (await app.browser.$("[data-slot=wheel-overlay]")).waitForExist({ timeout: 5000 });
}

export async function openManager(app) {
  await openWheel(app);
  await click(app, 'button[aria-label="Open workspace manager"]');
  await (await app.browser.$('[data-slot="space-count"]')).waitForExist({ timeout: 5000 });
}

export const buttonByText = (app, text) => app.browser.$(`//button[normalize-space(.)="${text}"]`);
