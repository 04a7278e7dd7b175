import { useEffect, useState } from "react";
import { Dialog, DialogContent, DialogTitle, mergeClassNames } from "../kit";
import { settingsSections, type SettingsSectionId } from "./sections";

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  initialTab?: SettingsSectionId;
}

export function SettingsDialog({ open, onOpenChange, initialTab }: SettingsDialogProps) {
  const [selected, setSelected] = useState<SettingsSectionId>(initialTab ?? "ai");

  useEffect(() => {
    if (open && initialTab) setSelected(initialTab);
  }, [open, initialTab]);

  const section = settingsSections.find((s) => s.id === selected) ?? settingsSections[0];
  const Content = section.content;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="flex max-w-2xl overflow-hidden p-0" aria-describedby={undefined}>
        <nav className="flex w-44 shrink-0 flex-col gap-0.5 border-r border-border bg-sidebar px-2 py-4">
          <div className="mb-2 px-2 text-xs font-medium text-muted-foreground">Settings</div>
          {settingsSections.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              aria-current={id === section.id ? "page" : undefined}
              onClick={() => setSelected(id)}
              className={mergeClassNames(
                "flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-xs transition-colors",
                id === section.id ? "bg-accent text-foreground" : "text-muted-foreground hover:bg-accent/60",
              )}
            >
              <Icon className="size-3.5 shrink-0" />
              {label}
            </button>
          ))}
        </nav>
        <div className="flex min-w-0 flex-1 flex-col">
          <div className="border-b border-border px-5 py-4">
            <DialogTitle className="text-sm font-semibold">{section.label}</DialogTitle>
          </div>
          <div className="mt-4 min-h-0 flex-1 overflow-y-auto p-5">{Content && <Content key={section.id} />}</div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
