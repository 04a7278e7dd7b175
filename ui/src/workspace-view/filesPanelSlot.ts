// The files panel beside the panes comes from the file tools; while it is given here the view
// shows its Files toggle.

import { lazy, type ComponentType } from "react";

export interface FilesPanelProps {
  /** The space's folder. */
  rootPath: string;
  /** Called with the chosen file's path relative to `rootPath`, "/" separated. */
  onFileSelect: (relativePath: string) => void;
}

const FilesPanel = lazy(() => import("../files/FilesPanel").then((m) => ({ default: m.FilesPanel })));

export function filesPanelComponent(): ComponentType<FilesPanelProps> | null {
  return FilesPanel;
}
