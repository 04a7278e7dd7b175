// The settings dialog's own chunk, loaded when the dialog is first opened.
export { SettingsDialog } from "./SettingsDialog";
