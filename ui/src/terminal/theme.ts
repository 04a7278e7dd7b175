import type { ITheme } from "@xterm/xterm";

export type TerminalThemeId = "bvforge";

/** The terminal palettes by id; "bvforge" is the only one. */
export const TERMINAL_THEMES: Record<TerminalThemeId, ITheme> = {
  bvforge: {
    background: "#0d0d0f",
    foreground: "#ededef",
    cursor: "#22c55e",
    cursorAccent: "#0d0d0f",
    selectionBackground: "rgba(34,197,94,0.20)",
    black: "#26262a",
    brightBlack: "#52525b",
    red: "#ef4444",
    brightRed: "#f87171",
    green: "#22c55e",
    brightGreen: "#4ade80",
    yellow: "#eab308",
    brightYellow: "#facc15",
    blue: "#6b8afd",
    brightBlue: "#93b0ff",
    magenta: "#a78bfa",
    brightMagenta: "#c4b5fd",
    cyan: "#2dd4bf",
    brightCyan: "#5eead4",
    white: "#d4d4d8",
    brightWhite: "#ededef",
  },
};

export function terminalTheme(id: string): ITheme {
  return TERMINAL_THEMES[id as TerminalThemeId] ?? TERMINAL_THEMES.bvforge;
}

export const TERMINAL_FONT_FAMILY = '"Cascadia Code", "Fira Code", monospace';
