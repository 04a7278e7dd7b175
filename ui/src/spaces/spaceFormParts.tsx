// The pieces the workspace wizard and editor share: grid and pane-count previews, steppers and
// counters, colour swatches, the icon button and the folder field.

import { FolderIcon, FolderOpenIcon, MinusIcon, PlusIcon, UploadIcon, XIcon } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { AgentIcon } from "../agents/AgentIcon";
import { Button, Input, mergeClassNames, Tooltip } from "../kit";
import { inDesktopShell, pickFolder } from "../platform";
import type { StartupAgentOption } from "./agentAssignment";
import { prepareSpaceIcon } from "./prepareSpaceIcon";
import { SpaceBadge } from "./SpaceBadge";
import { spaceColor, spacePalette } from "./spaceModel";

/** An example project path shown in empty folder fields. */
export const FOLDER_PLACEHOLDER = "/home/you/projects/my-app";
export const URL_PLACEHOLDER = "https://localhost:3000";

export function GridPreview({ rows, cols, size, color }: { rows: number; cols: number; size: "small" | "large"; color: string }) {
  return (
    <div
      data-slot="grid-preview"
      className={mergeClassNames("grid gap-0.5 rounded border p-0.5", size === "small" ? "h-8 w-12" : "h-28 w-full")}
      style={{ color, borderColor: "currentColor", gridTemplateRows: `repeat(${rows}, 1fr)`, gridTemplateColumns: `repeat(${cols}, 1fr)` }}
    >
      {Array.from({ length: rows * cols }, (_, i) => (
        <span key={i} className="rounded-[2px] bg-current opacity-20" />
      ))}
    </div>
  );
}

/** Columns of the pane-count preview: 1 for one pane, 2 for up to four, 3 beyond. */
export function paneCountColumns(count: number): number {
  const n = Math.max(1, count);
  return n === 1 ? 1 : n <= 4 ? 2 : 3;
}

export function PaneCountPreview({ count, hue }: { count: number; hue: number }) {
  const n = Math.max(1, count);
  const cols = paneCountColumns(n);
  return (
    <div
      data-slot="pane-count-preview"
      className="grid h-24 w-full gap-0.5 rounded border p-0.5"
      style={{ color: spaceColor(hue), borderColor: "currentColor", gridTemplateColumns: `repeat(${cols}, 1fr)`, gridTemplateRows: `repeat(${Math.ceil(n / cols)}, 1fr)` }}
    >
      {Array.from({ length: n }, (_, i) => (
        <span key={i} className="rounded-[2px] bg-current opacity-20" />
      ))}
    </div>
  );
}

function SmallIconButton({ label, disabled, onClick, children, className = "h-7 w-7" }: { label: string; disabled?: boolean; onClick: () => void; children: ReactNode; className?: string }) {
  return (
    <Button type="button" variant="outline" size="icon" className={className} aria-label={label} disabled={disabled} onClick={onClick}>
      {children}
    </Button>
  );
}

export function GridStepper({ label, value, onChange }: { label: string; value: number; onChange: (value: number) => void }) {
  return (
    <div className="flex items-center justify-between gap-2" data-slot="grid-stepper">
      <span className="font-mono text-[10px] tracking-wider text-muted-foreground uppercase">{label}</span>
      <div className="flex items-center gap-2">
        <SmallIconButton label={`Fewer ${label.toLowerCase()}`} disabled={value <= 1} onClick={() => onChange(value - 1)}>
          <MinusIcon />
        </SmallIconButton>
        <span className="w-4 text-center text-sm tabular-nums">{value}</span>
        <SmallIconButton label={`More ${label.toLowerCase()}`} disabled={value >= 5} onClick={() => onChange(value + 1)}>
          <PlusIcon />
        </SmallIconButton>
      </div>
    </div>
  );
}

export interface AgentCounterProps {
  option: StartupAgentOption;
  count: number;
  addDisabled: boolean;
  onChange: (change: number) => void;
}

// The counter keeps to the width it needs (small buttons, no gaps), so that in a narrow grid cell
// the name has the rest; a name still too long is cut with an ellipsis and shown whole as its tooltip.
export function AgentCounter({ option, count, addDisabled, onChange }: AgentCounterProps) {
  return (
    <div className="flex items-center gap-1.5 rounded-md border border-border py-1.5 pr-1 pl-2" data-slot="agent-counter" data-agent={option.id}>
      <AgentIcon id={option.id} className="size-3.5 shrink-0" />
      <Tooltip content={option.label}>
        <span className="min-w-0 flex-1 truncate text-xs" data-slot="agent-label">
          {option.label}
        </span>
      </Tooltip>
      <div className="flex shrink-0 items-center">
        <SmallIconButton className="h-5 w-5 [&_svg]:size-3" label={`Remove ${option.label}`} disabled={count <= 0} onClick={() => onChange(-1)}>
          <MinusIcon />
        </SmallIconButton>
        <span className="w-5 text-center text-xs tabular-nums" data-slot="agent-count">
          {count}
        </span>
        <SmallIconButton className="h-5 w-5 [&_svg]:size-3" label={`Add ${option.label}`} disabled={addDisabled} onClick={() => onChange(1)}>
          <PlusIcon />
        </SmallIconButton>
      </div>
    </div>
  );
}

export function ColorSwatches({ hue, onChange }: { hue: number; onChange: (hue: number) => void }) {
  return (
    <div className="flex flex-wrap gap-2">
      {spacePalette.map((p) => (
        <button
          key={p.hue}
          type="button"
          title={p.label}
          aria-label={p.label}
          aria-pressed={p.hue === hue}
          onClick={() => onChange(p.hue)}
          className={mergeClassNames(
            "size-7 rounded-full transition-shadow",
            p.hue === hue && "ring-2 ring-foreground ring-offset-2 ring-offset-card",
          )}
          style={{ background: spaceColor(p.hue) }}
        />
      ))}
    </div>
  );
}

export interface IconPickerProps {
  name: string;
  hue: number;
  icon: string | null;
  size: number;
  onChange: (icon: string | null) => void;
}

/** The badge as a button: a click picks an image, "Remove icon" drops it. */
export function IconPicker({ name, hue, icon, size, onChange }: IconPickerProps) {
  const input = useRef<HTMLInputElement>(null);
  const [hover, setHover] = useState(false);
  const choose = async (file: File | undefined) => {
    if (!file) return;
    try {
      onChange(await prepareSpaceIcon(file, 128));
    } catch (e) {
      console.error("[space] icon load failed", e);
    }
  };
  return (
    <div className="relative shrink-0" style={{ width: size, height: size }}>
      <button
        type="button"
        title="Upload icon"
        aria-label="Upload icon"
        className="relative block overflow-hidden"
        style={{ width: size, height: size, borderRadius: size / 4 }}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
        onClick={() => input.current?.click()}
      >
        <SpaceBadge name={name} hue={hue} iconDataUrl={icon} size={size} />
        {hover && (
          <span className="absolute inset-0 flex items-center justify-center bg-black/55 text-white">
            <UploadIcon className="size-5" />
          </span>
        )}
      </button>
      {icon && (
        <button
          type="button"
          title="Remove icon"
          aria-label="Remove icon"
          onClick={() => onChange(null)}
          className="absolute -top-1.5 -right-1.5 flex size-5 items-center justify-center rounded-full border border-border bg-popover text-foreground"
        >
          <XIcon className="size-3" />
        </button>
      )}
      <input
        ref={input}
        type="file"
        accept="image/*"
        hidden
        data-slot="icon-file"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          void choose(file);
        }}
      />
    </div>
  );
}

export interface FolderFieldProps {
  value: string;
  onChange: (value: string) => void;
  onEnter?: () => void;
  autoFocus?: boolean;
}

/** The project folder: typed, or chosen with the folder dialog inside the desktop shell. */
export function FolderField({ value, onChange, onEnter, autoFocus }: FolderFieldProps) {
  const browse = async () => {
    try {
      const path = await pickFolder();
      if (typeof path === "string" && path !== "") onChange(path);
    } catch (e) {
      console.error("[space] folder pick failed", e);
    }
  };
  return (
    <div className="flex flex-col gap-2">
      <div className="flex gap-2">
        <Input
          aria-label="Project folder"
          className="font-mono"
          placeholder={FOLDER_PLACEHOLDER}
          value={value}
          autoFocus={autoFocus}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && onEnter) {
              e.preventDefault();
              onEnter();
            }
          }}
        />
        {inDesktopShell() && (
          <Button type="button" variant="outline" title="Browse..." onClick={() => void browse()}>
            <FolderOpenIcon />
            Browse
          </Button>
        )}
      </div>
      {value !== "" && (
        <div className="flex items-center gap-2 truncate font-mono text-xs text-muted-foreground">
          <FolderIcon className="size-3.5 shrink-0" />
          <span className="truncate">{value}</span>
        </div>
      )}
    </div>
  );
}

/** A titled box of the wizard and the editor. */
export function FormBox({ title, icon, aside, children, className }: { title: ReactNode; icon?: ReactNode; aside?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={mergeClassNames("rounded-lg border border-border bg-background/40 p-3", className)}>
      <header className="mb-3 flex items-center gap-2 text-xs font-medium">
        {icon}
        <span>{title}</span>
        {aside !== undefined && <span className="ml-auto text-muted-foreground tabular-nums">{aside}</span>}
      </header>
      {children}
    </section>
  );
}

export function Chip({ icon, children }: { icon?: ReactNode; children: ReactNode }) {
  return (
    <span className="inline-flex items-center gap-1 rounded-full border border-border px-2 py-0.5 text-[11px] text-muted-foreground">
      {icon}
      {children}
    </span>
  );
}
