import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { RESTART_NOTICE_TITLE, showRestartNotice } from "./restartNotice";
import { toastStore } from "./toast";
import { Toaster } from "./Toaster";

afterEach(() => {
  cleanup();
  for (const t of toastStore.toasts) toastStore.removeToast(t.id);
  window.history.replaceState(null, "", "/");
});

describe("the notice after the shell reloaded the interface", () => {
  it.each([
    ["crashed", "The window's web process crashed."],
    ["memory", "The window's web process exceeded its memory limit."],
    ["ended", "The window's web process was ended."],
    ["toString", "The window's web process ended."],
    ["<b>x</b>", "The window's web process ended."],
  ])("restarted=%s says what happened once, as a toast", (why, sentence) => {
    window.history.replaceState(null, "", `/index.html?restarted=${encodeURIComponent(why)}`);
    expect(showRestartNotice()).toBe(true);
    render(<Toaster />);
    const toast = screen.getByTestId("toast");
    expect(toast.dataset.variant).toBe("destructive");
    expect(toast.textContent).toContain(RESTART_NOTICE_TITLE);
    expect(toast.textContent).toContain(`${sentence} Your sites, suggestions and running jobs are unaffected.`);
    expect(window.location.search).toBe("");
    // A reload of the page shows nothing more.
    expect(showRestartNotice()).toBe(false);
    expect(toastStore.toasts).toHaveLength(1);
  });

  it("keeps the rest of the address", () => {
    window.history.replaceState({ kept: 1 }, "", "/index.html?a=1&restarted=crashed&b=2#top");
    showRestartNotice();
    expect(`${window.location.pathname}${window.location.search}${window.location.hash}`).toBe("/index.html?a=1&b=2#top");
    expect(window.history.state).toEqual({ kept: 1 });
  });

  it("shows nothing on an ordinary start", () => {
    window.history.replaceState(null, "", "/index.html?a=1");
    expect(showRestartNotice()).toBe(false);
    expect(toastStore.toasts).toHaveLength(0);
    expect(window.location.search).toBe("?a=1");
  });
});
