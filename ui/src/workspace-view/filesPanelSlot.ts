// The files panel beside the panes comes from the file tools. Until their module exists the view
// shows no Files toggle; once it does, this returns it:
//
//   const FilesPanel = lazy(() => import("../files/FilesPanel").then((m) => ({ default: m.FilesPanel })));
//   export function filesPanelComponent() { return FilesPanel; }

import type { ComponentType } from "react";

export interface FilesPanelProps {
  /** The space's folder. */
  rootPath: string;
  /** Called with the chosen file's path relative to `rootPath`, "/" separated. */
  onFileSelect: (relativePath: string) => void;
}

export function filesPanelComponent(): ComponentType<FilesPanelProps> | null {
  return null;
}
