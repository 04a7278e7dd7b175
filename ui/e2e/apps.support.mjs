// What the Apps tool's suites share: a click on one of the tool's buttons, found by its text or label.
export const clickButton = (app, label) =>
  app.browser.execute(
    (label) =>
      [...document.querySelectorAll('[data-slot="app-launcher-workspace"] button')]
        .find((b) => b.textContent.trim() === label || b.getAttribute("aria-label") === label)
        .click(),
    label,
  );
