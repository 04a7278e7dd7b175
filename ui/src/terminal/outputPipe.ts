// The output path of one terminal: channel bytes are decoded as a UTF-8 stream, normalised to NFC,
// regrouped by the synchronized-output buffer and written to the emulator. Bytes are acknowledged
// to the channel only once the emulator has parsed the text made from them, so a flood of output
// waits at the terminal session instead of piling up in the page.

import { SyncOutputBuffer } from "./syncOutput";

// eslint-disable-next-line no-control-regex
const NON_ASCII = /[^\u0000-\u007f]/;

interface PendingMessage {
  /** Position in the decoded text stream just after this message's text. */
  end: number;
  bytes: number;
}

export class OutputPipe {
  private readonly decoder = new TextDecoder("utf-8");
  private readonly buffer: SyncOutputBuffer;
  private readonly pending: PendingMessage[] = [];
  private head = 0;
  private received = 0;
  private parsed = 0;
  private disposed = false;

  /**
   * @param write writes text to the emulator and calls `done` once it is parsed
   * @param ack acknowledges consumed channel bytes
   * @param drawn told after every completed write
   */
  constructor(
    private readonly write: (text: string, done: () => void) => void,
    private readonly ack: (bytes: number) => void,
    private readonly drawn: () => void,
  ) {
    this.buffer = new SyncOutputBuffer((text) => this.draw(text));
  }

  /** One channel message. */
  receive(bytes: Uint8Array): void {
    if (this.disposed) return;
    let text = this.decoder.decode(bytes, { stream: true });
    if (NON_ASCII.test(text)) text = text.normalize("NFC");
    this.received += text.length;
    this.pending.push({ end: this.received, bytes: bytes.byteLength });
    if (text) this.buffer.push(text);
    else this.release();
  }

  dispose(): void {
    this.disposed = true;
    this.buffer.dispose();
  }

  private draw(text: string): void {
    this.write(text, () => {
      if (this.disposed) return;
      this.parsed += text.length;
      this.release();
      this.drawn();
    });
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
    if (bytes > 0) this.ack(bytes);
  }
}
