// Regrouping of synchronized output (DEC private mode 2026): a program that redraws its screen
// between the begin and end markers gets each frame drawn in one write. The buffer keeps the
// text in order and only chooses when it is drawn.

export const SYNC_BEGIN = "\x1b[?2026h";
export const SYNC_END = "\x1b[?2026l";
/** An open block without its end marker is drawn this long after its last chunk. */
export const OPEN_BLOCK_TIMEOUT_MS = 250;
/** Completed blocks wait at most this long to be drawn together. */
export const BATCH_WAIT_MS = 24;
/** A batch holding this many completed blocks is drawn at once. */
export const BATCH_MAX_BLOCKS = 2;

export class SyncOutputBuffer {
  private block: string | null = null;
  private blockTimer: ReturnType<typeof setTimeout> | undefined;
  private batch = "";
  private batchBlocks = 0;
  private batchTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly draw: (text: string) => void) {}

  /** No block is open and no batch waits: plain text would be drawn at once. */
  get idle(): boolean {
    return this.block === null && this.batch === "";
  }

  /** Takes one decoded message. Markers are looked for in this text only. */
  push(text: string): void {
    let rest = text;
    for (;;) {
      if (this.block === null) {
        const begin = rest.indexOf(SYNC_BEGIN);
        if (begin < 0) {
          if (rest) this.plain(rest);
          return;
        }
        if (begin > 0) this.plain(rest.slice(0, begin));
        this.block = SYNC_BEGIN;
        rest = rest.slice(begin + SYNC_BEGIN.length);
      }
      const end = rest.indexOf(SYNC_END);
      if (end < 0) {
        this.block += rest;
        this.restartBlockTimer();
        return;
      }
      const completed = this.block + rest.slice(0, end + SYNC_END.length);
      this.block = null;
      clearTimeout(this.blockTimer);
      this.blockTimer = undefined;
      rest = rest.slice(end + SYNC_END.length);
      this.completeBlock(completed);
    }
  }

  /** Drops waiting text and cancels both timers. */
  dispose(): void {
    clearTimeout(this.blockTimer);
    clearTimeout(this.batchTimer);
    this.blockTimer = this.batchTimer = undefined;
    this.block = null;
    this.batch = "";
    this.batchBlocks = 0;
  }

  private plain(text: string): void {
    if (this.batch) this.batch += text;
    else this.draw(text);
  }

  private restartBlockTimer(): void {
    clearTimeout(this.blockTimer);
    this.blockTimer = setTimeout(() => {
      this.blockTimer = undefined;
      const text = this.block;
      this.block = null;
      if (text) this.plain(text);
    }, OPEN_BLOCK_TIMEOUT_MS);
  }

  private completeBlock(text: string): void {
    this.batch += text;
    this.batchBlocks++;
    if (this.batchBlocks >= BATCH_MAX_BLOCKS) {
      this.drawBatch();
      return;
    }
    clearTimeout(this.batchTimer);
    this.batchTimer = setTimeout(() => this.drawBatch(), BATCH_WAIT_MS);
  }

  private drawBatch(): void {
    clearTimeout(this.batchTimer);
    this.batchTimer = undefined;
    const text = this.batch;
    this.batch = "";
    this.batchBlocks = 0;
    if (text) this.draw(text);
  }
}
