import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { WhatsNewDialog } from "./WhatsNewDialog";
import { INSTALL_FALLBACK_MS, UpdateCard } from "./UpdateCard";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { renderWithClient } from "../test/render";
import { clearToasts, toastTexts } from "../test/fixtures";
import type { UpdateInfo, WhatsNewInfo } from "../lib/types";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  clearToasts();
  vi.useRealTimers();
});

describe("What's-new dialog", () => {
  let seen: boolean;
  const info = (): WhatsNewInfo => ({
    show_dialog: !seen,
    version: "0.4.0",
    release_notes: '## Added\n- Live sync <img src=x onerror="alert(1)">\n\n[Changelog](https://orvane.app/changelog) [bad](javascript:alert(2))',
  });

  beforeEach(() => {
    seen = false;
    bridge.on("check_whats_new", info).on("dismiss_whats_new", () => {
      seen = true;
      return null;
    });
  });

  it("shows the notes rendered from escaped text, with only https links", async () => {
    renderWithClient(<WhatsNewDialog />);
    expect(await screen.findByText("What's New in v0.4.0")).toBeTruthy();
    expect(screen.getByText("Thanks for updating Orvane!")).toBeTruthy();
    const notes = screen.getByTestId("release-notes");
    expect(notes.querySelector("h3")?.textContent).toBe("Added");
    expect(notes.querySelector("li")?.textContent).toBe('Live sync <img src=x onerror="alert(1)">');
    expect(notes.querySelector("img")).toBeNull();
    const links = [...notes.querySelectorAll("a")];
    expect(links.map((a) => [a.textContent, a.getAttribute("href"), a.target, a.rel])).toEqual([
      ["Changelog", "https://orvane.app/changelog", "_blank", "noopener noreferrer"],
    ]);
    expect(notes.textContent).toContain("[bad](javascript:alert(2))");
  });

  it.each([
    ["Got it!", () => fireEvent.click(screen.getByRole("button", { name: "Got it!" }))],
    ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["the backdrop", () => fireEvent.click(screen.getByTestId("dialog-overlay"))],
  ])("%s marks the version as seen and closes", async (_what, close) => {
    renderWithClient(<WhatsNewDialog />);
    await screen.findByText("What's New in v0.4.0");
    close();
    await waitFor(() => expect(screen.queryByTestId("whats-new")).toBeNull());
    expect(bridge.callsOf("dismiss_whats_new")).toHaveLength(1);
    await waitFor(() => expect(bridge.callsOf("check_whats_new")).toHaveLength(2));
  });

  it("stays open while the dismissal runs, asks again on each action, and closes silently on failure", async () => {
    let fail: (reason: string) => void = () => {};
    bridge.on("dismiss_whats_new", () => new Promise((_res, rej) => (fail = rej)));
    renderWithClient(<WhatsNewDialog />);
    await screen.findByText("What's New in v0.4.0");
    fireEvent.click(screen.getByRole("button", { name: "Got it!" }));
    await act(async () => {});
    expect(screen.getByTestId("whats-new")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    await act(async () => {});
    expect(bridge.callsOf("dismiss_whats_new")).toHaveLength(2);
    await act(async () => fail("Database error: locked"));
    await waitFor(() => expect(screen.queryByTestId("whats-new")).toBeNull());
    expect(screen.queryByTestId("toast")).toBeNull();
    expect(bridge.callsOf("check_whats_new")).toHaveLength(1);
  });

  it.each([
    ["empty notes", ""],
    ["no notes", null],
  ])("with %s shows the fixed text", async (_what, notes) => {
    bridge.reply("check_whats_new", { show_dialog: true, version: "0.4.0", release_notes: notes });
    renderWithClient(<WhatsNewDialog />);
    expect((await screen.findByTestId("release-notes")).textContent).toBe("This version includes performance improvements and bug fixes.");
  });

  it("renders nothing when the dialog is not due or the check fails", async () => {
    seen = true;
    const view = renderWithClient(<WhatsNewDialog />);
    await waitFor(() => expect(bridge.callsOf("check_whats_new")).toHaveLength(1));
    await act(async () => {});
    expect(view.container.innerHTML).toBe("");
    cleanup();
    bridge.fail("check_whats_new", "Failed to fetch release notes");
    const failed = renderWithClient(<WhatsNewDialog />);
    await waitFor(() => expect(bridge.callsOf("check_whats_new")).toHaveLength(2));
    await act(async () => {});
    expect(failed.container.innerHTML).toBe("");
  });
});

describe("Update notice", () => {
  const available = (over: Partial<UpdateInfo> = {}): UpdateInfo => ({
    available: true,
    current_version: "0.4.0",
    latest_version: "0.5.0",
    release_notes: null,
    download_url: null,
    can_install: true,
    ...over,
  });

  const title = () => screen.getByTestId("update-title").textContent;

  it("offers a newer release; Later hides it", async () => {
    bridge.reply("check_for_updates", available());
    renderWithClient(<UpdateCard />);
    expect((await screen.findByTestId("update-subtitle")).textContent).toBe("Version 0.5.0 is ready");
    expect(title()).toBe("Update Available");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByTestId("update-card")).toBeNull();
  });

  it("tells a package installation to use the package manager and offers no install", async () => {
    bridge.reply("check_for_updates", available({ can_install: false }));
    renderWithClient(<UpdateCard />);
    expect((await screen.findByTestId("update-subtitle")).textContent).toBe(
      "Version 0.5.0 is available. Please update Orvane through your system's package manager.",
    );
    expect(title()).toBe("Update Available");
    expect(screen.queryByRole("button", { name: "Install & Restart" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByTestId("update-card")).toBeNull();
    expect(bridge.callsOf("install_update")).toHaveLength(0);
  });

  it.each([
    ["no newer release", () => bridge.reply("check_for_updates", available({ available: false }))],
    ["a failed check", () => bridge.fail("check_for_updates", "Update check failed: timeout")],
  ])("shows nothing for %s, without a retry", async (_what, setUp) => {
    setUp();
    renderWithClient(<UpdateCard />);
    await waitFor(() => expect(bridge.callsOf("check_for_updates")).toHaveLength(1));
    await act(async () => {});
    expect(screen.queryByTestId("update-card")).toBeNull();
    expect(screen.queryByTestId("toast")).toBeNull();
  });

  it("installs, then offers the restart; a refused restart asks to reopen by hand", async () => {
    bridge.reply("check_for_updates", available()).reply("install_update", null).fail("shell:process.restart", "Command restart not allowed by ACL");
    renderWithClient(<UpdateCard />);
    fireEvent.click(await screen.findByRole("button", { name: "Install & Restart" }));
    await waitFor(() => expect(title()).toBe("Update Installed"));
    expect(screen.getByTestId("update-subtitle").textContent).toBe("Restart to apply the update.");
    fireEvent.click(screen.getByRole("button", { name: "Restart Now" }));
    await waitFor(() => expect(toastTexts()).toEqual([["Restart Failed", "Please close and reopen Orvane manually."]]));
  });

  it("a failed install shows the backend's text and offers the install again", async () => {
    bridge.reply("check_for_updates", available()).fail("install_update", "Download failed: signature does not verify");
    renderWithClient(<UpdateCard />);
    fireEvent.click(await screen.findByRole("button", { name: "Install & Restart" }));
    await waitFor(() => expect(toastTexts()).toEqual([["Update Failed", "Download failed: signature does not verify"]]));
    expect(title()).toBe("Update Available");
    expect((screen.getByRole("button", { name: "Install & Restart" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("reads Update Installed after 30 s of a running installation", async () => {
    vi.useFakeTimers();
    bridge.reply("check_for_updates", available()).on("install_update", () => new Promise(() => {}));
    renderWithClient(<UpdateCard />);
    await act(async () => vi.advanceTimersByTimeAsync(10));
    fireEvent.click(screen.getByRole("button", { name: "Install & Restart" }));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    const busy = screen.getByRole("button", { name: "Installing..." }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(INSTALL_FALLBACK_MS - 100));
    expect(title()).toBe("Update Available");
    await act(async () => vi.advanceTimersByTimeAsync(200));
    expect(title()).toBe("Update Installed");
    expect(screen.getByRole("button", { name: "Restart Now" })).toBeTruthy();
  });
});
