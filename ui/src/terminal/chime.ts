// The short chime played when an agent run of at least five seconds ends.

export const SOUND_SETTING_KEY = "brivane-sound-notifications";
export const CHIME_INTERVAL_MS = 5_000;

function initialEnabled(): boolean {
  try {
    return globalThis.localStorage?.getItem(SOUND_SETTING_KEY) !== "false";
  } catch {
    return true;
  }
}

let enabled = initialEnabled();
const lastChimed = new Map<string, number>();
let audio: AudioContext | null = null;

/** Turns the chime on or off for the whole page (the sound setting). */
export function setChimeEnabled(on: boolean): void {
  enabled = on;
}

export function isChimeEnabled(): boolean {
  return enabled;
}

/**
 * Plays the chime of a pane (key: space id, ":" and pane id) unless the sound setting is off or
 * that pane chimed within the last five seconds. Returns whether it played.
 */
export function playChime(key: string, now: number = Date.now()): boolean {
  if (!enabled) return false;
  const last = lastChimed.get(key);
  if (last !== undefined && now - last < CHIME_INTERVAL_MS) return false;
  lastChimed.set(key, now);
  try {
    sound();
  } catch {
    // No audio output: the chime is only a courtesy.
  }
  return true;
}

function audioContext(): AudioContext | null {
  const Ctor = globalThis.AudioContext;
  if (!Ctor) return null;
  if (!audio || audio.state === "closed") audio = new Ctor();
  if (audio.state === "suspended") void audio.resume().catch(() => {});
  return audio;
}

function sound(): void {
  const ctx = audioContext();
  if (!ctx) return;
  tone(ctx, 523, 0.18, 1);
  tone(ctx, 1046, 0.18 / 4, 0.5);
}

function tone(ctx: AudioContext, frequency: number, volume: number, fadeSeconds: number): void {
  const t0 = ctx.currentTime;
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.value = frequency;
  gain.gain.setValueAtTime(0, t0);
  gain.gain.linearRampToValueAtTime(volume, t0 + 0.008);
  gain.gain.exponentialRampToValueAtTime(0.001, t0 + fadeSeconds);
  osc.connect(gain).connect(ctx.destination);
  osc.start(t0);
  osc.stop(t0 + fadeSeconds);
}

export function resetChimeForTests(): void {
  enabled = initialEnabled();
  lastChimed.clear();
}
