// Notices when an agent tool running in a terminal is busy and when it has finished, from what is
// typed into the terminal and from the last lines on its screen.

export type KnownAgent = "claude" | "codex" | "opencode" | "grok";

const KNOWN_AGENTS: readonly string[] = ["claude", "codex", "opencode", "grok"];

export const ANALYSIS_DELAY_MS = 150;
/** Claude: re-check delay after the busy marker disappeared. */
export const CLAUDE_IDLE_MS = 500;
/** Other agents: quiet time after which a run counts as finished. */
export const AGENT_IDLE_MS = 2_500;
/** Shortest run that plays the chime and is recorded. */
export const MIN_RECORDED_RUN_MS = 5_000;

const BUSY_MARKER = "esc to interrupt";
const EXIT_WORDS = ["/exit", "/quit", "exit", "quit"];

/** The agent a command line starts, if it is one of the known agents. */
export function agentNamedBy(commandLine: string): KnownAgent | null {
  const line = commandLine.trim().replace(/^&\s*/, "");
  let word = line.split(/\s+/)[0] ?? "";
  word = word.replace(/^["']/, "").replace(/["']$/, "");
  word = word.slice(Math.max(word.lastIndexOf("/"), word.lastIndexOf("\\")) + 1);
  word = word.replace(/\.(cmd|exe|ps1)$/i, "").toLowerCase();
  return KNOWN_AGENTS.includes(word) ? (word as KnownAgent) : null;
}

export interface DetectorHost {
  /** The lower-cased last lines of the screen. */
  readTail(): string;
  /** A run started (true) or ended (false). */
  report(running: boolean): void;
  /** A run of at least `MIN_RECORDED_RUN_MS` finished. */
  finished(agent: KnownAgent | null, durationMs: number): void;
  now(): number;
}

export class AgentDetector {
  agent: KnownAgent | null = null;
  running = false;
  busySeen = false;
  inputLine = "";
  private startTime = 0;
  private idleTimer: ReturnType<typeof setTimeout> | undefined;
  private analysisTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly host: DetectorHost) {}

  /** Looks at typed input, character by character. */
  onInput(data: string): void {
    for (const ch of data) {
      const code = ch.codePointAt(0)!;
      if (ch === "\r" || ch === "\n") this.lineEntered(this.inputLine.trim());
      else if (code === 8 || code === 127) this.inputLine = [...this.inputLine].slice(0, -1).join("");
      else if (code === 3) {
        this.inputLine = "";
        this.stop();
      } else if (code === 4) {
        this.inputLine = "";
        this.stop();
        this.agent = null;
      } else if (code >= 0x20) this.inputLine += ch;
    }
  }

  /** Output was drawn: analyse the screen shortly, once per window. */
  onDrawn(): void {
    if (this.analysisTimer !== undefined) return;
    this.analysisTimer = setTimeout(() => {
      this.analysisTimer = undefined;
      this.analyse();
    }, ANALYSIS_DELAY_MS);
  }

  /** A command typed into the terminal when it was created. */
  onInitialCommand(command: string): void {
    const agent = agentNamedBy(command);
    if (agent) this.agent = agent;
    if (agent !== "claude") this.start();
  }

  dispose(): void {
    clearTimeout(this.analysisTimer);
    this.analysisTimer = undefined;
    this.stop();
  }

  analyse(): void {
    const tail = this.host.readTail();
    if (tail.includes("claude code")) this.agent = "claude";
    if (this.agent === "claude") {
      if (tail.includes(BUSY_MARKER)) {
        if (!this.running) this.start();
        this.busySeen = true;
        this.cancelIdle();
        return;
      }
      if (!(this.running && this.busySeen)) return;
      this.restartIdle(CLAUDE_IDLE_MS, () => {
        if (this.running && !this.host.readTail().includes(BUSY_MARKER)) this.finish();
      });
      return;
    }
    if (this.running) this.restartIdle(AGENT_IDLE_MS, () => this.finish());
  }

  private lineEntered(line: string): void {
    const named = agentNamedBy(line);
    if (named) this.agent = named;
    else if (this.agent && EXIT_WORDS.includes(line.toLowerCase())) {
      this.stop();
      this.agent = null;
    } else if (this.agent && this.agent !== "claude" && line !== "") this.start();
    this.inputLine = "";
  }

  private start(): void {
    this.cancelIdle();
    this.running = true;
    this.busySeen = false;
    this.startTime = this.host.now();
    this.host.report(true);
  }

  private stop(): void {
    this.cancelIdle();
    if (this.running) this.host.report(false);
    this.running = false;
    this.busySeen = false;
  }

  private finish(): void {
    const duration = this.host.now() - this.startTime;
    if (duration >= MIN_RECORDED_RUN_MS) this.host.finished(this.agent, duration);
    this.stop();
  }

  private cancelIdle(): void {
    clearTimeout(this.idleTimer);
    this.idleTimer = undefined;
  }

  private restartIdle(ms: number, fire: () => void): void {
    this.cancelIdle();
    this.idleTimer = setTimeout(() => {
      this.idleTimer = undefined;
      fire();
    }, ms);
  }
}

export interface ScreenBufferLike {
  readonly baseY: number;
  readonly length: number;
  getLine(y: number): { translateToString(trimRight?: boolean): string } | undefined;
}

/**
 * The screen tail: lines from the later of the top of the bottom screen and six lines before the
 * end, without trailing blanks, joined by line breaks, lower-cased.
 */
export function readScreenTail(buffer: ScreenBufferLike): string {
  const from = Math.max(buffer.baseY, buffer.length - 6, 0);
  const lines: string[] = [];
  for (let y = from; y < buffer.length; y++) lines.push((buffer.getLine(y)?.translateToString(true) ?? "").trimEnd());
  return lines.join("\n").toLowerCase();
}
