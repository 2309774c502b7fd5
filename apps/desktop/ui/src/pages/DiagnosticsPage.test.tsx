import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { DiagnosticsPage, formatDuration, issuesText } from "./DiagnosticsPage";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { renderWithClient } from "../test/render";
import { clearToasts, toastTexts } from "../test/fixtures";
import type { DiagnosticCheck, DiagnosticsResult } from "../lib/types";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  clearToasts();
});

const check = (name: string, status: DiagnosticCheck["status"], duration_ms = 0, message = "ok"): DiagnosticCheck => ({ name, status, message, duration_ms });
const result = (checks: DiagnosticCheck[]): DiagnosticsResult => ({
  checks,
  passed: checks.filter((c) => c.status === "pass").length,
  failed: checks.filter((c) => c.status === "fail").length,
  skipped: checks.filter((c) => c.status === "skip").length,
});
const runButton = () => screen.getByRole("button", { name: /Run Diagnostics|Running\.\.\./ }) as HTMLButtonElement;
const tally = () => screen.getAllByTestId("tally-item").map((t) => t.textContent);

describe("diagnostics texts", () => {
  it.each([
    [999, "999ms"],
    [850, "850ms"],
    [1000, "1.0s"],
    [1234, "1.2s"],
    [1250, "1.3s"],
    [61_049, "61.0s"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [1, "1 check failed"],
    [2, "2 checks failed"],
  ])("%i failed reads %s", (n, text) => {
    expect(issuesText(n)).toBe(text);
  });
});

describe("Diagnostics page", () => {
  it("runs, shows every check in reply order with its duration, and reports issues", async () => {
    let answer: (r: DiagnosticsResult) => void = () => {};
    bridge.on("run_diagnostics", () => new Promise((resolve) => (answer = resolve)));
    renderWithClient(<DiagnosticsPage />);
    fireEvent.click(runButton());
    // The busy state is the mutation's, shown once it has started.
    await waitFor(() => expect(runButton().textContent).toBe("Running..."));
    expect(runButton().disabled).toBe(true);
    await act(async () =>
      answer(
        result([
          check("AI Provider", "pass", 0, "openai"),
          check("AI API Key", "fail", 850, 'Openai API key rejected: <img src=x onerror="alert(1)">'),
          check("Embedding", "skip", 0, "Skipped: no API key"),
          check("WordPress: <b>Blog</b>", "pass", 1250, "Authenticated as admin"),
        ]),
      ),
    );
    const rows = await screen.findAllByTestId("check-row");
    expect(rows.map((r) => [r.dataset.status, r.querySelector("[data-testid=check-name]")!.textContent, r.querySelector("[data-testid=check-duration]")?.textContent ?? null])).toEqual([
      ["pass", "AI Provider", null],
      ["fail", "AI API Key", "850ms"],
      ["skip", "Embedding", null],
      ["pass", "WordPress: <b>Blog</b>", "1.3s"],
    ]);
    expect(rows[1].querySelector("img")).toBeNull();
    expect(tally()).toEqual(["2 passed", "1 failed", "1 skipped"]);
    expect(toastTexts()).toEqual([["Issues Found", "1 check failed"]]);
    expect(runButton().textContent).toBe("Run Diagnostics");
  });

  it("only skipped checks: All Checks Passed with 0 passed, and only the skipped tally", async () => {
    bridge.reply("run_diagnostics", result([check("AI Provider", "skip"), check("Vector Store", "skip"), check("WordPress", "skip")]));
    renderWithClient(<DiagnosticsPage />);
    fireEvent.click(runButton());
    await waitFor(() => expect(toastTexts()).toEqual([["All Checks Passed", "0 passed, 3 skipped"]]));
    expect(tally()).toEqual(["3 skipped"]);
  });

  it("a new run drops the last result; a failed run leaves none and shows the text", async () => {
    bridge.reply("run_diagnostics", result([check("AI Provider", "pass")]));
    renderWithClient(<DiagnosticsPage />);
    fireEvent.click(runButton());
    await screen.findByTestId("diagnostics-result");
    let fail: (reason: string) => void = () => {};
    bridge.on("run_diagnostics", () => new Promise((_res, rej) => (fail = rej)));
    fireEvent.click(runButton());
    await waitFor(() => expect(screen.queryByTestId("diagnostics-result")).toBeNull());
    await act(async () => fail("Database error: unable to open database file"));
    await waitFor(() => expect(toastTexts()).toContainEqual(["Diagnostics Failed", "Database error: unable to open database file"]));
    expect(screen.queryByTestId("diagnostics-result")).toBeNull();
    expect(runButton().disabled).toBe(false);
  });
});
