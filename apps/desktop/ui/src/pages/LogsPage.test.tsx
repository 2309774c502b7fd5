import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { LogsPage, SHARED_ITEMS } from "./LogsPage";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { renderWithClient } from "../test/render";
import { clearToasts, toastTexts } from "../test/fixtures";
import type { LogEntry } from "../lib/types";

let bridge: FakeBridge;
let buffer: LogEntry[];

const entry = (n: number, over: Partial<LogEntry> = {}): LogEntry => ({
  timestamp: new Date(Date.UTC(2025, 0, 1, 12, 0, n % 60)).toISOString(),
  level: "INFO",
  target: "orvane_lib::commands::sync",
  message: `message ${n}`,
  ...over,
});

beforeEach(() => {
  buffer = [];
  bridge = installFakeBridge()
    .on("get_logs", (args) => ({ entries: buffer.slice(-(args.count as number)), total_count: buffer.length }))
    .on("clear_logs", () => {
      buffer = [];
      return null;
    });
});
afterEach(() => {
  cleanup();
  clearToasts();
  vi.useRealTimers();
});

const lines = () =>
  screen.queryAllByTestId("log-line").map((l) => ({
    level: within(l).getByTestId("log-level").textContent,
    colour: within(l).getByTestId("log-level").dataset.colour,
    target: within(l).getByTestId("log-target").textContent,
    message: within(l).getByTestId("log-message").textContent,
  }));
const sendButton = () => screen.getByRole("button", { name: "Send to Support" }) as HTMLButtonElement;

describe("Logs page", () => {
  it("with a full buffer reads 5000 entries and lists the newest 200, oldest at the top", async () => {
    buffer = Array.from({ length: 5000 }, (_, i) => entry(i));
    renderWithClient(<LogsPage />);
    await waitFor(() => expect(lines()).toHaveLength(200));
    expect(screen.getByTestId("logs-count").textContent).toBe("5000 entries");
    expect(lines()[0].message).toBe("message 4800");
    expect(lines()[199].message).toBe("message 4999");
    expect(bridge.callsOf("get_logs")[0].args).toEqual({ count: 200 });
    expect(screen.getAllByTestId("log-time")[0].textContent).toBe(new Date(buffer[4800].timestamp).toLocaleTimeString());
  });

  it("shows levels, targets and messages as given, messages as text", async () => {
    buffer = [
      entry(1, { level: "ERROR", target: "panic", message: 'PANIC at a.cpp:1: <img src=x onerror="alert(1)">' }),
      entry(2, { level: "WARN", target: "orvane_lib::commands::sync" }),
      entry(3, { level: "DEBUG", target: "orvane_lib::wordpress::client" }),
      entry(4, { level: "TRACE", target: "a::b::" }),
      entry(5, { level: "INFO", target: "orvane_lib::commands::logs", message: "<script>alert(2)</script>" }),
    ];
    renderWithClient(<LogsPage />);
    await waitFor(() => expect(lines()).toHaveLength(5));
    expect(lines()).toEqual([
      { level: "ERR", colour: "text-destructive", target: "panic", message: 'PANIC at a.cpp:1: <img src=x onerror="alert(1)">' },
      { level: "WAR", colour: "text-warning", target: "sync", message: "message 2" },
      { level: "DEB", colour: "text-muted-foreground", target: "client", message: "message 3" },
      { level: "TRA", colour: "text-muted-foreground", target: "", message: "message 4" },
      { level: "INF", colour: "text-primary", target: "logs", message: "<script>alert(2)</script>" },
    ]);
    expect(screen.getByTestId("logs-list").querySelectorAll("img, script")).toHaveLength(0);
  });

  it.each([
    ["an empty buffer", () => {}],
    ["a failing query", () => bridge.fail("get_logs", "boom")],
  ])("with %s reads No logs and 0 entries, and Send is disabled", async (_what, setUp) => {
    setUp();
    renderWithClient(<LogsPage />);
    expect(await screen.findByText("No logs")).toBeTruthy();
    expect(screen.getByTestId("logs-count").textContent).toBe("0 entries");
    expect(sendButton().disabled).toBe(true);
  });

  it("clears the buffer without asking and reads it again", async () => {
    buffer = [entry(1)];
    renderWithClient(<LogsPage />);
    await waitFor(() => expect(lines()).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Clear logs" }));
    await waitFor(() => expect(screen.getByText("No logs")).toBeTruthy());
    expect(toastTexts()).toEqual([["Cleared", "Logs cleared"]]);
    expect(bridge.callsOf("clear_logs")).toHaveLength(1);
  });

  it("refreshes every 2 s while Auto is on, skips while hidden, and stops when switched off", async () => {
    vi.useFakeTimers();
    const visibility = vi.spyOn(document, "visibilityState", "get");
    renderWithClient(<LogsPage />);
    await act(async () => vi.advanceTimersByTimeAsync(10));
    await act(async () => vi.advanceTimersByTimeAsync(6000));
    expect(bridge.callsOf("get_logs")).toHaveLength(1);

    fireEvent.click(screen.getByRole("switch"));
    buffer = [entry(7)];
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(bridge.callsOf("get_logs")).toHaveLength(2);
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(lines().map((l) => l.message)).toEqual(["message 7"]);

    visibility.mockReturnValue("hidden");
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    await act(async () => vi.advanceTimersByTimeAsync(8000));
    expect(bridge.callsOf("get_logs")).toHaveLength(2);

    visibility.mockReturnValue("visible");
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    const afterShown = bridge.callsOf("get_logs").length;
    expect(afterShown).toBeGreaterThanOrEqual(3);

    fireEvent.click(screen.getByRole("switch"));
    await act(async () => vi.advanceTimersByTimeAsync(10000));
    expect(bridge.callsOf("get_logs")).toHaveLength(afterShown);

    fireEvent.click(screen.getByRole("button", { name: "Refresh logs" }));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(bridge.callsOf("get_logs")).toHaveLength(afterShown + 1);
  });

  it("names everything the upload carries before sending", async () => {
    buffer = [entry(1)];
    renderWithClient(<LogsPage />);
    await waitFor(() => expect(sendButton().disabled).toBe(false));
    fireEvent.click(sendButton());
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("Send Diagnostic Logs")).toBeTruthy();
    expect(within(dialog).getByText("This will share the following with Orvane support:")).toBeTruthy();
    expect([...within(dialog).getByTestId("shared-items").querySelectorAll("li")].map((li) => li.textContent)).toEqual([...SHARED_ITEMS]);
    expect(within(dialog).getByText("No API keys, passwords, or site content will be shared.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.callsOf("send_diagnostic_logs")).toEqual([]);
  });

  it.each([
    ["an id, cut to eight characters", () => ({ success: true, id: "3f2a9c1e-7b44-4d2a-9f10-0c6b8e5d4a21", error: null }), ["Logs Sent", "Diagnostic report sent (ID: 3f2a9c1e)"]],
    ["no id", () => ({ success: true, id: null, error: null }), ["Logs Sent", "Diagnostic report sent (ID: )"]],
    ["a refusal with its text", () => ({ success: false, id: null, error: "Report too large" }), ["Send Failed", "Report too large"]],
    ["a refusal without text", () => ({ success: false, id: null, error: "" }), ["Send Failed", "Failed to send logs"]],
    ["a failed call", () => { throw "Upload failed: server returned 503"; }, ["Send Failed", "Upload failed: server returned 503"]],
  ])("a send answered with %s", async (_what, reply, toast) => {
    let answer: () => void = () => {};
    bridge.on("send_diagnostic_logs", () => new Promise((resolve, reject) => (answer = () => { try { resolve(reply()); } catch (e) { reject(e); } })));
    buffer = [entry(1)];
    renderWithClient(<LogsPage />);
    await waitFor(() => expect(sendButton().disabled).toBe(false));
    fireEvent.click(sendButton());
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Send Logs" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sendButton().disabled).toBe(true);
    // The upload starts once the mutation has; then it is answered.
    await act(async () => {});
    await act(async () => answer());
    await waitFor(() => expect(toastTexts()).toEqual([toast]));
    expect(sendButton().disabled).toBe(false);
    expect(lines()).toHaveLength(1);
  });
});
