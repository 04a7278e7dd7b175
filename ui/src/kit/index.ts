export { mergeClassNames } from "./mergeClassNames";
export { Button, buttonClassNames, type ButtonProps, type ButtonSize, type ButtonVariant } from "./Button";
export { Input } from "./Input";
export {
  Dialog,
  DialogClose,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogOverlay,
  DialogPortal,
  DialogTitle,
  DialogTrigger,
} from "./Dialog";
export {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
  type DropdownMenuItemProps,
} from "./DropdownMenu";
export { Tooltip, type TooltipProps } from "./Tooltip";
export { SettingsRow, SettingsSwitch, type SettingsRowProps, type SettingsSwitchProps } from "./SettingsControls";
export { ConfirmProvider, useConfirm, type ConfirmFn, type ConfirmOptions } from "./confirm";
export { reportDialogOpen, useAnyDialogOpen, useReportDialogOpen } from "./openDialogs";
export { ErrorBoundary, type ErrorBoundaryProps } from "./ErrorBoundary";
