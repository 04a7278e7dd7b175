import * as SwitchPrimitive from "@radix-ui/react-switch";
import type { ReactNode } from "react";
import { mergeClassNames } from "./mergeClassNames";

export interface SettingsRowProps {
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
}

/** One line of a settings section: title and description on the left, the control on the right. */
export function SettingsRow({ title, description, children }: SettingsRowProps) {
  return (
    <div data-slot="settings-row" className="flex items-center justify-between gap-4 p-3">
      <div className="min-w-0">
        <div className="text-xs font-medium">{title}</div>
        {description !== undefined && <div className="text-[11px] leading-4 text-muted-foreground">{description}</div>}
      </div>
      {children !== undefined && <div className="shrink-0">{children}</div>}
    </div>
  );
}

export interface SettingsSwitchProps {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
  "aria-label"?: string;
  className?: string;
}

export function SettingsSwitch({ checked, onCheckedChange, disabled, className, ...rest }: SettingsSwitchProps) {
  return (
    <SwitchPrimitive.Root
      data-slot="settings-switch"
      checked={checked}
      onCheckedChange={onCheckedChange}
      disabled={disabled}
      aria-label={rest["aria-label"]}
      className={mergeClassNames(
        "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors",
        "bg-muted data-[state=checked]:bg-primary",
        "disabled:cursor-not-allowed disabled:opacity-40",
        "outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background",
        className,
      )}
    >
      <SwitchPrimitive.Thumb
        className={mergeClassNames(
          "pointer-events-none absolute top-0.5 left-0.5 block size-4 rounded-full bg-white shadow transition-transform",
          "data-[state=checked]:translate-x-4",
        )}
      />
    </SwitchPrimitive.Root>
  );
}
