// The output path of one terminal: channel bytes are decoded as a UTF-8 stream, normalised to NFC,
// regrouped by the synchronized-output buffer and written to the emulator. Bytes are acknowledged
// to the channel only once the emulator has parsed the text made from them, so a flood of output
// waits at the terminal session instead of piling up in the page.
//
// Plain ASCII, the bulk of most floods, skips the text detour: a message of ASCII bytes only, with
// no begin marker, arriving while the decoder holds no partial character and no frame waits, would
// decode to the same characters, be left unchanged by NFC and be drawn at once, so its bytes go to
// the emulator as they are. That saves building a string of every message.
//
// The emulator is given at most about `FEED_LIMIT` characters at a time; the rest waits here, in
// order, and is handed on in portions of about that size, each in a task of its own, once the
// emulator has parsed what it had. Left to itself the emulator parses its queue in slices of up
// to 12 ms and continues after a timer, which the web view delays by 4 ms once timers nest; fed
// in small portions that it parses in the task that hands them on, it parses a flood without
// those pauses, and other panes' output, keys and frames get their turn between portions instead
// of after long slices.
//
// While more than `FLOOD_BACKLOG` characters wait (here or in the emulator) after a write was
// parsed, output is flooding: the sink is told, so that the screen is drawn less often meanwhile;
// the flood ends once nothing has waited for `FLOOD_QUIET_MS`.

import { SYNC_BEGIN, SyncOutputBuffer } from "./syncOutput";

// eslint-disable-next-line no-control-regex
const NON_ASCII = /[^\u0000-\u007f]/;

export const FLOOD_BACKLOG = 64 * 1024;
export const FLOOD_QUIET_MS = 50;
export const FEED_LIMIT = 64 * 1024;

const TASK_MESSAGE = "brivane-terminal-task";
const tasks: (() => void)[] = [];
let listening = false;

/**
 * Runs `fn` in a task of its own: a message from this page to itself (carrying nothing but a
 * fixed word), which, unlike a timer set from a timer, is never held back. Falls back to a timer
 * outside a page.
 */
export function nextTask(fn: () => void): void {
  if (typeof window === "undefined" || typeof window.postMessage !== "function") {
    setTimeout(fn, 0);
    return;
  }
  if (!listening) {
    listening = true;
    window.addEventListener("message", (e) => {
      if (e.source !== window || e.data !== TASK_MESSAGE) return;
      e.stopImmediatePropagation();
      tasks.shift()?.();
    });
  }
  tasks.push(fn);
  window.postMessage(TASK_MESSAGE, "*");
}

/** Time spent in the output path, gathered only while a benchmark asks for it. */
export const outputPipeProfile = { enabled: false, messages: 0, bytes: 0, ms: 0 };

interface PendingMessage {
  /** Position in the decoded text stream just after this message's text. */
  end: number;
  bytes: number;
}

const QUESTION_MARK = 0x3f;
const BEGIN_BYTES = Array.from(SYNC_BEGIN, (c) => c.charCodeAt(0));
const BEGIN_QUESTION_AT = SYNC_BEGIN.indexOf("?");

/** True when the bytes are all ASCII. */
function isAscii(bytes: Uint8Array): boolean {
  let bits = 0;
  for (let i = 0; i < bytes.length; i++) bits |= bytes[i];
  return bits < 0x80;
}

/** True when the begin marker lies whole within the bytes. */
function hasBeginMarker(bytes: Uint8Array): boolean {
  for (let q = bytes.indexOf(QUESTION_MARK, BEGIN_QUESTION_AT); q >= 0; q = bytes.indexOf(QUESTION_MARK, q + 1)) {
    const at = q - BEGIN_QUESTION_AT;
    if (at + BEGIN_BYTES.length > bytes.length) return false;
    let i = 0;
    while (i < BEGIN_BYTES.length && bytes[at + i] === BEGIN_BYTES[i]) i++;
    if (i === BEGIN_BYTES.length) return true;
  }
  return false;
}

/** Where the output goes. */
export interface OutputSink {
  /**
   * Writes text (or ASCII bytes) to the emulator and calls `done` once it is parsed; `atOnce`
   * asks for it to be parsed in the current task (a portion handed on from a task of its own).
   */
  write(data: string | Uint8Array, done: () => void, atOnce: boolean): void;
  /** Acknowledges consumed channel bytes. */
  ack(bytes: number): void;
  /** Told after every completed write. */
  drawn(): void;
  /** Told when output starts flooding (true) and when the flood is over (false). */
  flooding?(on: boolean): void;
  /** Runs the handing on of waiting output later (default: a zero timer). */
  defer?(fn: () => void): void;
}

export class OutputPipe {
  private readonly decoder = new TextDecoder("utf-8");
  private readonly buffer: SyncOutputBuffer;
  private readonly pending: PendingMessage[] = [];
  private head = 0;
  private received = 0;
  private parsed = 0;
  private disposed = false;
  /** The last message ended in ASCII, so the decoder holds no partial character. */
  private decoderClean = true;

  /** Characters written to the emulator and not parsed yet. */
  private inFlight = 0;
  /** Output waiting for the emulator to take it, and its length in characters. */
  private held: (string | Uint8Array)[] = [];
  private heldChars = 0;
  private feedPending = false;
  private flood = false;
  private quietTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly sink: OutputSink) {
    this.buffer = new SyncOutputBuffer((text) => this.draw(text));
  }

  /** One channel message. */
  receive(bytes: Uint8Array): void {
    if (this.disposed) return;
    if (outputPipeProfile.enabled) {
      const start = performance.now();
      this.take(bytes);
      outputPipeProfile.ms += performance.now() - start;
      outputPipeProfile.messages++;
      outputPipeProfile.bytes += bytes.byteLength;
    } else this.take(bytes);
  }

  dispose(): void {
    this.disposed = true;
    this.held = [];
    this.heldChars = 0;
    this.buffer.dispose();
    clearTimeout(this.quietTimer);
  }

  private take(bytes: Uint8Array): void {
    if (bytes.length === 0) return this.release();
    if (this.decoderClean && this.buffer.idle && isAscii(bytes) && !hasBeginMarker(bytes)) {
      this.received += bytes.length;
      this.pending.push({ end: this.received, bytes: bytes.length });
      this.draw(bytes);
      return;
    }
    this.decoderClean = bytes[bytes.length - 1] < 0x80;
    let text = this.decoder.decode(bytes, { stream: true });
    if (NON_ASCII.test(text)) text = text.normalize("NFC");
    this.received += text.length;
    this.pending.push({ end: this.received, bytes: bytes.byteLength });
    if (text) this.buffer.push(text);
    else this.release();
  }

  /** Output in order: to the emulator at once while it has little to do, else held. */
  private draw(data: string | Uint8Array): void {
    if (this.held.length === 0 && this.inFlight < FEED_LIMIT) this.write(data);
    else {
      this.held.push(data);
      this.heldChars += data.length;
    }
  }

  private write(data: string | Uint8Array, atOnce = false): void {
    const length = data.length;
    this.inFlight += length;
    this.sink.write(data, () => {
      if (this.disposed) return;
      this.inFlight -= length;
      this.parsed += length;
      this.release();
      this.sink.drawn();
      this.watchFlood();
      if (this.inFlight < FEED_LIMIT) this.scheduleFeed();
    }, atOnce);
  }

  private scheduleFeed(): void {
    if (this.held.length === 0 || this.feedPending) return;
    this.feedPending = true;
    (this.sink.defer ?? ((fn) => setTimeout(fn, 0)))(() => this.feed());
  }

  /** Hands on one portion of held output while the emulator has little to do. */
  private feed(): void {
    this.feedPending = false;
    if (this.disposed) return;
    let budget = FEED_LIMIT;
    while (this.held.length > 0 && budget > 0 && this.inFlight < FEED_LIMIT) {
      const data = this.held.shift()!;
      this.heldChars -= data.length;
      budget -= data.length;
      this.write(data, true);
    }
    if (this.inFlight < FEED_LIMIT) this.scheduleFeed();
  }

  /** Characters given to the output path and not parsed yet. */
  private get backlog(): number {
    return this.inFlight + this.heldChars;
  }

  private watchFlood(): void {
    if (!this.flood && this.backlog >= FLOOD_BACKLOG) {
      this.flood = true;
      this.sink.flooding?.(true);
    } else if (this.flood && this.backlog === 0 && this.quietTimer === undefined) {
      this.quietTimer = setTimeout(() => {
        this.quietTimer = undefined;
        if (this.disposed || this.backlog > 0) return;
        this.flood = false;
        this.sink.flooding?.(false);
      }, FLOOD_QUIET_MS);
    }
  }

  /** Acknowledges every message whose text has been parsed. */
  private release(): void {
    let bytes = 0;
    while (this.head < this.pending.length && this.pending[this.head].end <= this.parsed) {
      bytes += this.pending[this.head].bytes;
      this.head++;
    }
    if (this.head > 1024 && this.head * 2 > this.pending.length) {
      this.pending.splice(0, this.head);
      this.head = 0;
    }
    if (bytes > 0) this.sink.ack(bytes);
  }
}
