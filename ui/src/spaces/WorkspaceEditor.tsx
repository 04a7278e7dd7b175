// The dialog that changes a space: name, colour, icon, folder, default URL, and which startup
// agents run in the panes of its current layout.

import { FolderIcon, GlobeIcon, PaletteIcon, RocketIcon, TerminalIcon } from "lucide-react";
import { useRef, useState } from "react";
import { startupAgentOptions } from "../agents/catalogue";
import { Button, Dialog, DialogContent, DialogDescription, DialogTitle, Input } from "../kit";
import { isPane, listTerminalIds } from "../panes/paneTree";
import { readStore } from "../store";
import {
  agentOptionsWithCommand,
  assignedCount,
  assignmentList,
  changeAgentCount,
  countsFromStartupAgents,
  slotCommands,
  type AgentCounts,
} from "./agentAssignment";
import { AgentCounter, Chip, ColorSwatches, FolderField, FormBox, IconPicker, PaneCountPreview, URL_PLACEHOLDER } from "./spaceFormParts";
import { SpaceBadge } from "./SpaceBadge";
import { layoutKey, spaceColor, type Space, type SpacePatch } from "./spaceModel";
import { loadStartupAgents, saveStartupAgents } from "./startupAgents";

const agentOptions = agentOptionsWithCommand(startupAgentOptions);

/** The terminal ids of a space's stored layout, row by row; none when no layout is stored. */
export function storedPaneIds(spaceId: string): string[] {
  const layout = readStore(layoutKey(spaceId));
  return isPane(layout) ? listTerminalIds(layout) : [];
}

export interface WorkspaceEditorProps {
  space: Space;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSave: (patch: SpacePatch) => void;
}

export function WorkspaceEditor({ space, open, onOpenChange, onSave }: WorkspaceEditorProps) {
  const [name, setName] = useState(space.name);
  const [hue, setHue] = useState(space.hue);
  const [folder, setFolder] = useState(space.workdir ?? "");
  const [url, setUrl] = useState(space.defaultUrl ?? "");
  const [icon, setIcon] = useState<string | null>(space.iconDataUrl ?? null);
  const [paneIds] = useState(() => storedPaneIds(space.id));
  const [counts, setCounts] = useState<AgentCounts>(() => countsFromStartupAgents(loadStartupAgents(space.id)));
  const nameInput = useRef<HTMLInputElement>(null);

  const capacity = paneIds.length;
  const assigned = assignedCount(counts);
  const nameOk = name.trim() !== "";
  const previewName = name.trim() || "Workspace";
  const color = spaceColor(hue);

  const save = () => {
    if (!nameOk) return;
    onSave({ name, hue, defaultUrl: url, workdir: folder, iconDataUrl: icon });
    const commands = slotCommands(assignmentList(agentOptions, counts), capacity);
    saveStartupAgents(space.id, Object.fromEntries(paneIds.map((id, k) => [id, commands[k]])));
    onOpenChange(false);
  };
  const saveOnEnter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      save();
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onOpenChange(false)}>
      <DialogContent
        className="flex max-h-[84vh] min-h-[560px] max-w-[768px] overflow-hidden p-0"
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          nameInput.current?.focus();
        }}
      >
        <aside className="relative flex w-[250px] shrink-0 flex-col gap-4 overflow-hidden border-r border-border bg-background/40 p-5">
          <div className="pointer-events-none absolute -top-16 -left-16 size-48 rounded-full blur-3xl" style={{ background: `color-mix(in oklch, ${color} ${(0x44 / 255) * 100}%, transparent)` }} />
          <div className="relative">
            <div className="font-mono text-[10px] tracking-wider text-muted-foreground uppercase">Workspace editor</div>
            <DialogTitle className="text-lg">Edit workspace</DialogTitle>
            <DialogDescription className="sr-only">Identity, project and launch of this workspace</DialogDescription>
          </div>
          <div className="relative flex flex-col gap-3 rounded-lg border border-border bg-card p-3">
            <div className="flex items-center gap-3">
              <SpaceBadge name={previewName} hue={hue} iconDataUrl={icon} size={56} />
              <div className="min-w-0">
                <div className="truncate font-medium" data-slot="preview-name">
                  {previewName}
                </div>
                <div className="truncate font-mono text-[11px] text-muted-foreground">{folder.trim() || "default shell directory"}</div>
              </div>
            </div>
            <PaneCountPreview count={Math.max(1, capacity)} hue={hue} />
            <div className="flex gap-2">
              <Chip icon={<TerminalIcon className="size-3" />}>{Math.max(1, capacity)} panes</Chip>
              <Chip icon={<RocketIcon className="size-3" />}>{assigned} agents</Chip>
            </div>
          </div>
          <div className="relative mt-auto rounded-lg border border-border p-3">
            <div className="mb-2 text-[11px] text-muted-foreground">Startup capacity</div>
            <div className="h-1.5 overflow-hidden rounded-full bg-muted">
              <div className="h-full bg-primary" data-slot="capacity-bar" style={{ width: `${capacity > 0 ? Math.min(1, assigned / capacity) * 100 : 0}%` }} />
            </div>
            <div className="mt-1.5 text-[11px] text-muted-foreground tabular-nums" data-slot="capacity-text">
              {assigned} / {capacity} assigned
            </div>
          </div>
        </aside>

        <div className="flex min-w-0 flex-1 flex-col">
          <header className="border-b border-border px-6 pt-5 pb-4">
            <div className="font-mono text-[10px] tracking-wider text-muted-foreground uppercase">Workspace settings</div>
            <h2 className="text-lg font-semibold">Identity, project and launch</h2>
          </header>
          <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-6 py-5">
            <section className="flex flex-col gap-4">
              <div className="flex items-center gap-4">
                <IconPicker name={previewName} hue={hue} icon={icon} size={80} onChange={setIcon} />
                <label className="flex min-w-0 flex-1 flex-col gap-1.5">
                  <span className="text-xs text-muted-foreground">Workspace name</span>
                  <Input ref={nameInput} aria-label="Workspace name" placeholder="Workspace name..." value={name} onChange={(e) => setName(e.target.value)} onKeyDown={saveOnEnter} />
                </label>
              </div>
              <FormBox title="Color" icon={<PaletteIcon className="size-3.5" />}>
                <ColorSwatches hue={hue} onChange={setHue} />
              </FormBox>
            </section>
            <FormBox title="Working directory" icon={<FolderIcon className="size-3.5" />}>
              <FolderField value={folder} onChange={setFolder} />
            </FormBox>
            <FormBox title="Default browser URL" icon={<GlobeIcon className="size-3.5" />}>
              <Input aria-label="Default browser URL" placeholder={URL_PLACEHOLDER} value={url} onChange={(e) => setUrl(e.target.value)} onKeyDown={saveOnEnter} />
            </FormBox>
            {capacity > 0 && (
              <FormBox title="Startup agents" icon={<RocketIcon className="size-3.5" />} aside={`${assigned} / ${capacity}`}>
                <div className="grid grid-cols-2 gap-2">
                  {agentOptions.map((o) => (
                    <AgentCounter
                      key={o.id}
                      option={o}
                      count={counts[o.command] ?? 0}
                      addDisabled={assigned >= capacity}
                      onChange={(change) => setCounts((c) => changeAgentCount(c, o.command, change, capacity))}
                    />
                  ))}
                </div>
                <p className="mt-2 text-[11px] text-muted-foreground">Agents are assigned left to right, row by row. Applies to fresh terminal sessions.</p>
              </FormBox>
            )}
          </div>
          <footer className="flex justify-end gap-2 border-t border-border px-6 py-3">
            <Button type="button" variant="outline" onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button type="button" disabled={!nameOk} onClick={save}>
              Save changes
            </Button>
          </footer>
        </div>
      </DialogContent>
    </Dialog>
  );
}
