// The tool sidebar's stored settings (shared by every space) and its width rule.

export const SIDEBAR_OPEN_KEY = "brivane-tools-sidebar-open";
export const SIDEBAR_TOOL_KEY = "brivane-tools-sidebar-tool";
export const SIDEBAR_WIDTH_KEY = "brivane-tools-sidebar-width";

export const TOOL_IDS = ["browser", "editor", "kanban", "git", "skills", "apps", "memory"] as const;
export type ToolId = (typeof TOOL_IDS)[number];

export const DEFAULT_TOOL: ToolId = "browser";
export const MIN_SIDEBAR_WIDTH = 360;
export const DEFAULT_SIDEBAR_WIDTH = 560;
/** The window width assumed where there is no window. */
export const FALLBACK_WINDOW_WIDTH = 1920;
/** Room kept at the right edge for floating panels besides the sidebar. */
export const TOOL_PANEL_MARGIN = 16;

export function isToolId(value: unknown): value is ToolId {
  return typeof value === "string" && (TOOL_IDS as readonly string[]).includes(value);
}

export function readSidebarOpen(value: unknown): boolean {
  return value === true;
}

export function readSidebarTool(value: unknown): ToolId {
  return isToolId(value) ? value : DEFAULT_TOOL;
}

/** The widest the sidebar may be: 90 % of the window, never under the minimum. */
export function maxSidebarWidth(windowWidth: number | undefined): number {
  const w = typeof windowWidth === "number" && Number.isFinite(windowWidth) ? windowWidth : FALLBACK_WINDOW_WIDTH;
  return Math.max(MIN_SIDEBAR_WIDTH, Math.round(w * 0.9));
}

/** The width rule: a value that is no finite number gives 560; any other is rounded and held. */
export function clampSidebarWidth(value: unknown, windowWidth: number | undefined): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return DEFAULT_SIDEBAR_WIDTH;
  return Math.min(maxSidebarWidth(windowWidth), Math.max(MIN_SIDEBAR_WIDTH, Math.round(value)));
}

export function readSidebarWidth(value: unknown, windowWidth: number | undefined): number {
  return value === null || value === undefined ? DEFAULT_SIDEBAR_WIDTH : clampSidebarWidth(value, windowWidth);
}

/** The width while the handle is dragged, from the pointer's x. */
export function resizeWidth(windowWidth: number, pointerX: number): number {
  return clampSidebarWidth(windowWidth - pointerX, windowWidth);
}

/** How much room the tool sidebar takes at the window's right edge, for floating panels. */
export function toolPanelInset(open: boolean, width: number): number {
  return open ? width + TOOL_PANEL_MARGIN : TOOL_PANEL_MARGIN;
}
