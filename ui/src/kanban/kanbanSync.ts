// One space's board as the Kanban tool keeps it in step with its file. The tool knows the last
// text known to be on disk (loaded, saved by the tool, or carried by an agent's event) and the
// edits not saved yet, as operations. The board shown is that text with those edits on top.
//
// Every edit queues a save of the whole board; saves run one at a time, in order (the chain), and
// each names the text it was made on (`expected`). When the file changed meanwhile (an agent saved)
// the save is refused: the tool loads the file again, applies its unsaved edits to it (an edit
// whose column or task is gone is dropped) and saves again, so neither side loses a change.

import { invoke } from "../platform";
import { applyOps, boardText, emptyBoard, parseBoard, type KanbanBoard, type KanbanOp } from "./kanbanBoard";

export type KanbanStatus = "loading" | "saving" | "saved" | "error";

export interface KanbanView {
  /** None until the first load has ended. */
  board: KanbanBoard | null;
  status: KanbanStatus;
}

/** The native side's answer to a save made on a board that is no longer the file's. */
export const BOARD_CHANGED = "Kanban board changed since it was loaded";
/** Saves refused as "changed" in a row before the tool gives up on that save. */
export const SAVE_ATTEMPTS = 3;

interface PendingOp {
  seq: number;
  op: KanbanOp;
}

export class KanbanSync {
  private base: string | null = null;
  private pending: PendingOp[] = [];
  private nextSeq = 1;
  private saveNumber = 0;
  private chain: Promise<void> = Promise.resolve();
  private alive = true;
  private view: KanbanView = { board: null, status: "loading" };

  constructor(
    private readonly spaceId: string,
    private readonly onChange: (view: KanbanView) => void,
  ) {}

  get current(): KanbanView {
    return this.view;
  }

  /** Resolves when every save queued so far has ended. */
  settled(): Promise<void> {
    return this.chain;
  }

  /** Stops reporting: answers that arrive later are dropped. */
  dispose(): void {
    this.alive = false;
  }

  async load(): Promise<void> {
    this.set({ board: this.view.board, status: "loading" });
    try {
      const text = await invoke<string>("load_kanban_board", { spaceId: this.spaceId });
      if (!this.alive) return;
      this.base = text;
      try {
        this.set({ board: parseBoard(text), status: "saved" });
      } catch {
        this.set({ board: emptyBoard(), status: "error" });
      }
    } catch {
      if (this.alive) this.set({ board: emptyBoard(), status: "error" });
    }
  }

  /** Applies an edit at once and queues the save. Does nothing before the board is loaded. */
  edit(op: KanbanOp): void {
    if (!this.view.board) return;
    const entry = { seq: this.nextSeq++, op };
    const { board, kept } = applyOps(this.view.board, [entry]);
    if (kept.length === 0) return;
    this.pending.push(entry);
    this.set({ board, status: this.view.status });
    this.queueSave();
  }

  /** The board an agent saved: the new base, with the unsaved edits on top. */
  agentSaved(data: unknown): void {
    let text: string;
    let board: KanbanBoard;
    try {
      text = JSON.stringify(data) ?? "";
      board = parseBoard(text);
    } catch {
      this.set({ board: this.view.board, status: "error" });
      return;
    }
    this.base = text;
    this.set({ board: this.rebase(board), status: "saved" });
  }

  private rebase(board: KanbanBoard): KanbanBoard {
    const applied = applyOps(board, this.pending);
    this.pending = applied.kept;
    return applied.board;
  }

  private queueSave(): void {
    const number = ++this.saveNumber;
    this.set({ board: this.view.board, status: "saving" });
    this.chain = this.chain.then(() => this.save(number));
  }

  private async save(number: number): Promise<void> {
    let ok = false;
    for (let attempt = 1; attempt <= SAVE_ATTEMPTS && this.alive; attempt++) {
      const board = this.view.board ?? emptyBoard();
      const text = boardText(board);
      const lastSeq = this.pending.length ? this.pending[this.pending.length - 1].seq : 0;
      try {
        await invoke("save_kanban_board", {
          spaceId: this.spaceId,
          value: text,
          ...(this.base === null ? {} : { expected: this.base }),
        });
        this.base = text;
        this.pending = this.pending.filter((p) => p.seq > lastSeq);
        ok = true;
        break;
      } catch (e) {
        if (e !== BOARD_CHANGED || attempt === SAVE_ATTEMPTS || !(await this.reload())) break;
      }
    }
    if (this.alive && number === this.saveNumber) this.set({ board: this.view.board, status: ok ? "saved" : "error" });
  }

  /** Loads the file again and puts the unsaved edits on top; false when that fails. */
  private async reload(): Promise<boolean> {
    try {
      const text = await invoke<string>("load_kanban_board", { spaceId: this.spaceId });
      const board = parseBoard(text);
      if (!this.alive) return false;
      this.base = text;
      this.set({ board: this.rebase(board), status: this.view.status });
      return true;
    } catch {
      return false;
    }
  }

  private set(view: KanbanView): void {
    this.view = view;
    if (this.alive) this.onChange(view);
  }
}
