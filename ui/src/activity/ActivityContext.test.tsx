import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ActivityProvider, applyActivityReport, useIsPaneActive, useReportActivity, type ReportActivity } from "./ActivityContext";

afterEach(cleanup);

type Report = [space: string, pane: string, active: boolean];

describe("activity reports", () => {
  it.each<[string, Report[], string[]]>([
    ["two panes of one space; one ends", [["s", "a", true], ["s", "b", true], ["s", "a", false]], ["s:b"]],
    ["an end without a start changes nothing", [["s", "a", false]], []],
    ["a start twice needs one end", [["s", "a", true], ["s", "a", true], ["s", "a", false]], []],
    ["equal pane ids in two spaces stay apart", [["s1", "p", true], ["s2", "p", true], ["s1", "p", false]], ["s2:p"]],
  ])("%s", (_name, reports, expected) => {
    const running = new Map<string, Set<string>>();
    let snapshot = new Set<string>();
    for (const [s, p, a] of reports) snapshot = applyActivityReport(running, s, p, a);
    expect([...snapshot].sort()).toEqual(expected);
    // A space keeps an entry only while one of its panes runs.
    expect([...running.values()].every((panes) => panes.size > 0)).toBe(true);
  });

  it("redraws readers on report, keeps one report function, and does nothing without a provider", () => {
    const seen = new Map<string, ReportActivity[]>();
    function Pane({ space, pane }: { space: string; pane: string }) {
      const report = useReportActivity();
      seen.set(space, [...(seen.get(space) ?? []), report]);
      return <span data-testid={`${space}:${pane}`}>{useIsPaneActive(space, pane) ? "Agent running" : "idle"}</span>;
    }
    render(
      <>
        <ActivityProvider>
          <Pane space="s" pane="a" />
        </ActivityProvider>
        <Pane space="x" pane="y" />
      </>,
    );
    const report = seen.get("s")![0];
    act(() => report("s", "a", true));
    expect(screen.getByTestId("s:a").textContent).toBe("Agent running");
    act(() => seen.get("x")![0]("x", "y", true));
    expect(screen.getByTestId("x:y").textContent).toBe("idle");
    act(() => report("s", "a", false));
    expect(screen.getByTestId("s:a").textContent).toBe("idle");
    expect(seen.get("s")!.length).toBeGreaterThan(1);
    expect(new Set(seen.get("s")).size).toBe(1);
  });
});
