// For tests that render the sign-in stack: the account client's session store cleans up one second
// after its last listener leaves (a timer of its store library). A test file whose page goes before
// then sees that clean-up fail on a torn-down window; waiting this long in `afterAll` lets it run.
export function accountClientCleanup(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 1500));
}
