// jsdom has no media queries; the emulator only uses them to follow device-pixel-ratio changes.
// Imported by the tests that open a real emulator view in jsdom.
if (!window.matchMedia) {
  window.matchMedia = ((query: string) => ({
    matches: false,
    media: query,
    addListener() {},
    removeListener() {},
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
}
export {};
