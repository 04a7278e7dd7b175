// The dialog that creates a space in three steps: identity, project folder, launch.

import { ArrowLeftIcon, ArrowRightIcon, CheckIcon, FolderIcon, GlobeIcon, PaletteIcon, RocketIcon, TerminalIcon } from "lucide-react";
import { useRef, useState } from "react";
import { AgentIcon } from "../agents/AgentIcon";
import { startupAgentOptions } from "../agents/catalogue";
import { Button, Dialog, DialogContent, DialogDescription, DialogTitle, Input, mergeClassNames } from "../kit";
import { clampGridSize } from "../panes/paneTree";
import {
  agentOptionsWithCommand,
  assignedCount,
  assignmentList,
  changeAgentCount,
  optionForCommand,
  slotCommands,
  type AgentCounts,
} from "./agentAssignment";
import { AgentCounter, ColorSwatches, Chip, FolderField, FormBox, GridPreview, GridStepper, IconPicker, URL_PLACEHOLDER } from "./spaceFormParts";
import { SpaceBadge } from "./SpaceBadge";
import { DEFAULT_HUE, spaceColor, type NewSpaceInput } from "./spaceModel";
import "./wizard.css";

export const wizardSteps = [
  { title: "Identity", detail: "Name, color, icon" },
  { title: "Project", detail: "Working directory" },
  { title: "Launch", detail: "Terminals and agents" },
] as const;

export const layoutPresets = [
  { label: "Single", rows: 1, cols: 1 },
  { label: "Side by side", rows: 1, cols: 2 },
  { label: "Stacked", rows: 2, cols: 1 },
  { label: "Grid 2x2", rows: 2, cols: 2 },
] as const;

const agentOptions = agentOptionsWithCommand(startupAgentOptions);

interface WizardState {
  step: number;
  name: string;
  hue: number;
  icon: string | null;
  folder: string;
  rows: number;
  cols: number;
  url: string;
  counts: AgentCounts;
}

const initialState: WizardState = { step: 1, name: "", hue: DEFAULT_HUE, icon: null, folder: "", rows: 1, cols: 1, url: "", counts: {} };

/** The input a creation passes on, from the wizard's fields. */
export function wizardInput(s: WizardState): NewSpaceInput {
  const capacity = s.rows * s.cols;
  const input: NewSpaceInput = {
    name: s.name,
    hue: s.hue,
    terminalGrid: { rows: s.rows, cols: s.cols },
    startupCommands: slotCommands(assignmentList(agentOptions, s.counts), capacity),
  };
  if (s.url.trim() !== "") input.defaultUrl = s.url.trim();
  if (s.folder.trim() !== "") input.workdir = s.folder.trim();
  if (s.icon) input.iconDataUrl = s.icon;
  return input;
}

export interface WorkspaceWizardProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onCreate: (input: NewSpaceInput) => void;
}

export function WorkspaceWizard({ open, onOpenChange, onCreate }: WorkspaceWizardProps) {
  const [s, setState] = useState<WizardState>(initialState);
  const nameInput = useRef<HTMLInputElement>(null);
  const set = (patch: Partial<WizardState>) => setState((prev) => ({ ...prev, ...patch }));

  const capacity = s.rows * s.cols;
  const assigned = assignedCount(s.counts);
  const list = assignmentList(agentOptions, s.counts);
  const nameOk = s.name.trim() !== "";
  const previewName = s.name.trim() || "New workspace";
  const color = spaceColor(s.hue);

  const close = () => {
    setState(initialState);
    onOpenChange(false);
  };
  const goTo = (step: number) => {
    if (step >= 2 && !nameOk) return;
    set({ step: Math.min(3, Math.max(1, step)) });
  };
  const create = () => {
    onCreate(wizardInput(s));
    close();
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()}>
      <DialogContent
        className="flex max-h-[86vh] min-h-[620px] max-w-[896px] overflow-hidden p-0"
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          nameInput.current?.focus();
        }}
      >
        <aside className="relative flex w-[280px] shrink-0 flex-col gap-4 overflow-hidden border-r border-border bg-background/40 p-5">
          <div className="pointer-events-none absolute -top-16 -left-16 size-48 rounded-full blur-3xl" style={{ background: `color-mix(in oklch, ${color} ${(0x44 / 255) * 100}%, transparent)` }} />
          <div className="relative">
            <div className="font-mono text-[10px] tracking-wider text-muted-foreground uppercase">Workspace setup</div>
            <DialogTitle className="text-lg">Create workspace</DialogTitle>
            <DialogDescription className="sr-only">Name, folder and terminals of a new workspace</DialogDescription>
          </div>
          <div className="relative flex flex-col gap-3 rounded-lg border border-border bg-card p-3" data-slot="wizard-preview">
            <div className="flex items-center gap-3">
              <SpaceBadge name={previewName} hue={s.hue} iconDataUrl={s.icon} size={56} />
              <div className="min-w-0">
                <div className="truncate font-medium" data-slot="preview-name">
                  {previewName}
                </div>
                <div className="truncate font-mono text-[11px] text-muted-foreground" data-slot="preview-folder">
                  {s.folder.trim() || "default shell directory"}
                </div>
              </div>
            </div>
            <GridPreview rows={s.rows} cols={s.cols} size="large" color={color} />
            <div className="flex gap-2">
              <Chip icon={<TerminalIcon className="size-3" />}>{capacity} panes</Chip>
              <Chip icon={<RocketIcon className="size-3" />}>{assigned} agents</Chip>
            </div>
          </div>
          <ol className="relative flex flex-col gap-1">
            {wizardSteps.map((st, i) => {
              const n = i + 1;
              return (
                <li key={st.title}>
                  <button
                    type="button"
                    onClick={() => goTo(n)}
                    aria-current={n === s.step ? "step" : undefined}
                    className={mergeClassNames("flex w-full items-center gap-3 rounded-md px-2 py-1.5 text-left", n === s.step && "bg-accent")}
                  >
                    <span className={mergeClassNames("flex size-6 shrink-0 items-center justify-center rounded-full border border-border text-xs", n <= s.step && "border-primary text-primary")}>
                      {n < s.step ? <CheckIcon className="size-3.5" /> : n}
                    </span>
                    <span className="min-w-0">
                      <span className="block text-sm">{st.title}</span>
                      <span className="block text-[11px] text-muted-foreground">{st.detail}</span>
                    </span>
                  </button>
                </li>
              );
            })}
          </ol>
          <div className="relative mt-auto rounded-lg border border-border p-3">
            <div className="mb-2 text-[11px] text-muted-foreground">Startup order</div>
            <div className="flex flex-wrap gap-1.5" data-slot="startup-order">
              {Array.from({ length: capacity }, (_, k) => {
                const option = optionForCommand(agentOptions, list[k]);
                return (
                  <span key={k} className="inline-flex items-center gap-1 rounded border border-border px-1.5 py-0.5 text-[11px]" data-agent={option?.id ?? "terminal"}>
                    <span className="text-muted-foreground">{k + 1}</span>
                    {option ? <AgentIcon id={option.id} className="size-3.5" /> : <TerminalIcon className="size-3.5" />}
                  </span>
                );
              })}
            </div>
          </div>
        </aside>

        <div className="flex min-w-0 flex-1 flex-col">
          <header className="border-b border-border px-6 pt-5 pb-4">
            <div className="font-mono text-[10px] tracking-wider text-muted-foreground uppercase">
              Step {s.step} of {3}
            </div>
            <div className="flex items-center gap-3">
              <h2 className="text-lg font-semibold">{wizardSteps[s.step - 1].title}</h2>
              <span className="rounded-full border border-border px-2 py-0.5 text-[11px] text-muted-foreground">{wizardSteps[s.step - 1].detail}</span>
            </div>
            <div className="mt-3 flex gap-1.5">
              {wizardSteps.map((st, i) => (
                <span key={st.title} className={mergeClassNames("h-1 flex-1 rounded-full", i < s.step ? "bg-primary" : "bg-muted")} />
              ))}
            </div>
          </header>

          <div className="min-h-0 flex-1 overflow-y-auto px-6 py-5">
            <div key={s.step} className="wizard-step-enter">
              {s.step === 1 && (
                <div className="flex gap-5">
                  <IconPicker name={previewName} hue={s.hue} icon={s.icon} size={112} onChange={(icon) => set({ icon })} />
                  <div className="flex min-w-0 flex-1 flex-col gap-4">
                    <label className="flex flex-col gap-1.5">
                      <span className="text-xs text-muted-foreground">Workspace name</span>
                      <Input
                        ref={nameInput}
                        aria-label="Workspace name"
                        className="h-11 text-base"
                        placeholder="Workspace name..."
                        value={s.name}
                        onChange={(e) => set({ name: e.target.value })}
                        onKeyDown={(e) => {
                          if (e.key === "Enter") {
                            e.preventDefault();
                            if (nameOk) goTo(2);
                          }
                        }}
                      />
                    </label>
                    <FormBox title="Color" icon={<PaletteIcon className="size-3.5" />}>
                      <ColorSwatches hue={s.hue} onChange={(hue) => set({ hue })} />
                    </FormBox>
                  </div>
                </div>
              )}
              {s.step === 2 && (
                <FormBox title="Project folder" icon={<FolderIcon className="size-3.5" />}>
                  <p className="mb-3 text-xs text-muted-foreground">Terminals, editor, git, and app launcher use this directory as the workspace root.</p>
                  <FolderField value={s.folder} onChange={(folder) => set({ folder })} onEnter={() => goTo(3)} autoFocus />
                </FormBox>
              )}
              {s.step === 3 && (
                <div className="flex flex-col gap-4">
                  <div className="flex gap-4">
                    <FormBox title="Terminal layout" aside={`${capacity} panes`} className="min-w-0 flex-1">
                      <div className="flex gap-2">
                        {layoutPresets.map((p) => {
                          const on = p.rows === s.rows && p.cols === s.cols;
                          return (
                            <button
                              key={p.label}
                              type="button"
                              aria-pressed={on}
                              onClick={() => set({ rows: p.rows, cols: p.cols })}
                              className={mergeClassNames("flex flex-1 flex-col items-center gap-1.5 rounded-md border border-border p-2 text-[11px]", on && "border-primary bg-primary/10")}
                            >
                              <GridPreview rows={p.rows} cols={p.cols} size="small" color={color} />
                              {p.label}
                            </button>
                          );
                        })}
                      </div>
                    </FormBox>
                    <FormBox title="Custom grid" className="w-[220px] shrink-0">
                      <div className="flex flex-col gap-2">
                        <GridPreview rows={s.rows} cols={s.cols} size="large" color={color} />
                        <GridStepper label="Rows" value={s.rows} onChange={(v) => set({ rows: clampGridSize(v) })} />
                        <GridStepper label="Cols" value={s.cols} onChange={(v) => set({ cols: clampGridSize(v) })} />
                      </div>
                    </FormBox>
                  </div>
                  <FormBox title="Startup agents" aside={`${assigned} / ${capacity}`}>
                    <div className="grid grid-cols-3 gap-2">
                      {agentOptions.map((o) => (
                        <AgentCounter
                          key={o.id}
                          option={o}
                          count={s.counts[o.command] ?? 0}
                          addDisabled={assigned >= capacity}
                          onChange={(change) => set({ counts: changeAgentCount(s.counts, o.command, change, capacity) })}
                        />
                      ))}
                    </div>
                    <p className="mt-2 text-[11px] text-muted-foreground">Assigned left to right, row by row. Empty slots stay as plain terminals.</p>
                  </FormBox>
                  <FormBox title={<>Default browser URL <span className="text-muted-foreground">(optional)</span></>} icon={<GlobeIcon className="size-3.5" />}>
                    <Input
                      aria-label="Default browser URL"
                      placeholder={URL_PLACEHOLDER}
                      value={s.url}
                      onChange={(e) => set({ url: e.target.value })}
                      onKeyDown={(e) => {
                        if (e.key === "Enter") {
                          e.preventDefault();
                          create();
                        }
                      }}
                    />
                  </FormBox>
                </div>
              )}
            </div>
          </div>

          <footer className="flex items-center justify-between border-t border-border px-6 py-3">
            <Button type="button" variant="ghost" disabled={s.step === 1} onClick={() => goTo(s.step - 1)}>
              <ArrowLeftIcon />
              Back
            </Button>
            {s.step < 3 ? (
              <Button type="button" disabled={s.step === 1 && !nameOk} onClick={() => goTo(s.step + 1)}>
                Next
                <ArrowRightIcon />
              </Button>
            ) : (
              <Button type="button" onClick={create}>
                <CheckIcon />
                Create workspace
              </Button>
            )}
          </footer>
        </div>
      </DialogContent>
    </Dialog>
  );
}
