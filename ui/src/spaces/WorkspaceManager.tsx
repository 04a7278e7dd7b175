// The "Spaces" dialog: every space in a list, and the one place where spaces are created, edited,
// pinned and deleted.

import { PencilIcon, PinIcon, PinOffIcon, PlusIcon, TerminalIcon, Trash2Icon } from "lucide-react";
import { useState } from "react";
import { Button, Dialog, DialogContent, DialogDescription, DialogTitle, mergeClassNames } from "../kit";
import { readStore } from "../store";
import { SpaceBadge } from "./SpaceBadge";
import { Chip } from "./spaceFormParts";
import { startupAgentsKey, type CreateSpaceResult, type NewSpaceInput, type Space, type SpacePatch } from "./spaceModel";
import { storedPaneIds, WorkspaceEditor } from "./WorkspaceEditor";
import { WorkspaceWizard } from "./WorkspaceWizard";

export interface WorkspaceManagerProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  spaces: Space[];
  onCreate: (input: NewSpaceInput) => Promise<CreateSpaceResult>;
  onTogglePin: (id: string) => void;
  onDelete: (id: string) => void | Promise<void>;
  onUpdate: (id: string, patch: SpacePatch) => void;
}

function paneCount(spaceId: string): number {
  return storedPaneIds(spaceId).length || 1;
}

function agentCount(spaceId: string): number {
  const agents = readStore(startupAgentsKey(spaceId));
  return typeof agents === "object" && agents !== null && !Array.isArray(agents) ? Object.keys(agents).length : 0;
}

export function WorkspaceManager({ open, onOpenChange, spaces, onCreate, onTogglePin, onDelete, onUpdate }: WorkspaceManagerProps) {
  const [wizardOpen, setWizardOpen] = useState(false);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [createError, setCreateError] = useState<string | null>(null);
  const editing = editingId ? spaces.find((s) => s.id === editingId) : undefined;

  const setOpen = (next: boolean) => {
    if (!next) setCreateError(null);
    onOpenChange(next);
  };

  const create = async (input: NewSpaceInput) => {
    setCreateError(null);
    const result = await onCreate(input);
    if (result.ok) {
      setWizardOpen(false);
      setOpen(false);
    } else {
      setCreateError(result.message);
    }
  };

  return (
    <>
      <Dialog open={open} onOpenChange={(next) => setOpen(next)}>
        <DialogContent className="max-w-[672px] p-0">
          <header className="flex items-end gap-3 border-b border-border px-6 pt-5 pb-4 pr-12">
            <div>
              <div className="font-mono text-[10px] tracking-wider text-muted-foreground uppercase">Workspace manager</div>
              <DialogTitle className="text-lg">Spaces</DialogTitle>
              <DialogDescription className="sr-only">Create, edit, pin and delete workspaces</DialogDescription>
            </div>
            <span className="ml-auto rounded-full border border-border px-2 py-0.5 text-[11px] text-muted-foreground" data-slot="space-count">
              {spaces.length} workspaces
            </span>
          </header>
          <div className="max-h-[58vh] overflow-y-auto px-6 py-4">
            {createError !== null && (
              <div role="alert" className="mb-3 rounded-md border border-destructive/50 bg-destructive/10 px-3 py-2 text-xs text-destructive">
                The workspace could not be created: {createError}
              </div>
            )}
            {spaces.length === 0 ? (
              <div className="flex flex-col items-center gap-2 rounded-lg border border-dashed border-border px-6 py-10 text-center">
                <TerminalIcon className="size-6 text-muted-foreground" />
                <div className="text-sm font-medium">No spaces yet</div>
                <div className="text-xs text-muted-foreground">Create a workspace with terminals, browser, git and agents.</div>
              </div>
            ) : (
              <ul className="flex flex-col gap-2">
                {spaces.map((space) => (
                  <li key={space.id} data-space-id={space.id} className="group flex items-center gap-3 rounded-lg border border-border px-3 py-2.5 hover:bg-accent/50">
                    <SpaceBadge name={space.name} hue={space.hue} iconDataUrl={space.iconDataUrl} size={48} />
                    <div className="min-w-0 flex-1">
                      <div className="flex items-center gap-1.5">
                        <span className="truncate text-sm font-medium">{space.name}</span>
                        {space.pinned && <PinIcon className="size-3 shrink-0 text-primary" aria-label="Pinned" />}
                      </div>
                      <div className="truncate font-mono text-[11px] text-muted-foreground">{space.workdir || "default shell directory"}</div>
                      <div className="mt-1 flex gap-1.5">
                        <Chip>{paneCount(space.id)} panes</Chip>
                        <Chip>{agentCount(space.id)} agents</Chip>
                      </div>
                    </div>
                    <div className="flex gap-1 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
                      <Button variant="ghost" size="icon" className="size-8" title="Edit workspace" aria-label="Edit workspace" onClick={() => setEditingId(space.id)}>
                        <PencilIcon />
                      </Button>
                      <Button
                        variant="ghost"
                        size="icon"
                        className="size-8"
                        title={space.pinned ? "Unpin" : "Pin to sidebar"}
                        aria-label={space.pinned ? "Unpin" : "Pin to sidebar"}
                        onClick={() => onTogglePin(space.id)}
                      >
                        {space.pinned ? <PinIcon className="text-primary" /> : <PinOffIcon />}
                      </Button>
                      <Button
                        variant="ghost"
                        size="icon"
                        className={mergeClassNames("size-8 hover:text-destructive")}
                        title="Delete space"
                        aria-label="Delete space"
                        onClick={() => void onDelete(space.id)}
                      >
                        <Trash2Icon />
                      </Button>
                    </div>
                  </li>
                ))}
              </ul>
            )}
          </div>
          <footer className="flex justify-end gap-2 border-t border-border px-6 py-3">
            <Button variant="outline" onClick={() => setOpen(false)}>
              Close
            </Button>
            <Button
              onClick={() => {
                setCreateError(null);
                setWizardOpen(true);
              }}
            >
              <PlusIcon />
              New workspace
            </Button>
          </footer>
        </DialogContent>
      </Dialog>
      <WorkspaceWizard open={wizardOpen} onOpenChange={setWizardOpen} onCreate={(input) => void create(input)} />
      {editing && (
        <WorkspaceEditor
          key={editing.id}
          space={editing}
          open
          onOpenChange={(next) => !next && setEditingId(null)}
          onSave={(patch) => onUpdate(editing.id, patch)}
        />
      )}
    </>
  );
}
