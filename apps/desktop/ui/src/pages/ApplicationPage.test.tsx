import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { ApplicationPage } from "./ApplicationPage";
import { toastStore } from "../app/toast";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { renderWithClient } from "../test/render";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge().reply("get_app_version", "0.4.0");
});
afterEach(() => {
  cleanup();
  for (const t of toastStore.toasts) toastStore.removeToast(t.id);
});

const toastTexts = () =>
  screen.getAllByTestId("toast").map((t) => [
    t.querySelector("[data-testid=toast-title]")?.textContent,
    t.querySelector("[data-testid=toast-description]")?.textContent,
  ]);

describe("Application page", () => {
  it("reports a failed check with the backend's exact text and keeps an earlier result", async () => {
    bridge.reply("check_for_updates", { available: false, current_version: "0.4.0", latest_version: "0.4.0", release_notes: null, download_url: null });
    renderWithClient(<ApplicationPage />);
    expect(await screen.findByText("v0.4.0")).toBeTruthy();

    fireEvent.click(screen.getByTestId("check-updates"));
    expect(await screen.findByText("You have the latest version", { selector: "[data-testid=update-panel]" })).toBeTruthy();

    const text = "Update check failed: error sending request for url (https://releases.example/latest.json)";
    bridge.fail("check_for_updates", text);
    fireEvent.click(screen.getByTestId("check-updates"));
    await waitFor(() => expect(toastTexts()).toContainEqual(["Check Failed", text]));
    expect(screen.getByTestId("update-panel").textContent).toBe("You have the latest version");
  });

  it("a first check that fails shows the error toast with the backend's text and no result panel", async () => {
    const text = "Failed to check for updates: the release service answered 503 Service Unavailable";
    bridge.fail("check_for_updates", text);
    renderWithClient(<ApplicationPage />);
    fireEvent.click(screen.getByTestId("check-updates"));
    await waitFor(() => expect(toastTexts()).toEqual([["Check Failed", text]]));
    expect(screen.getAllByTestId("toast")[0].dataset.variant).toBe("destructive");
    expect(screen.queryByTestId("update-panel")).toBeNull();
    expect(screen.getByTestId("check-updates")).toHaveProperty("disabled", false);
  });

  it("offers the install when a newer release exists, notes as plain text", async () => {
    bridge
      .reply("check_for_updates", { available: true, current_version: "0.4.0", latest_version: "0.5.0", release_notes: "<script>x</script> Faster", download_url: null })
      .fail("install_update", "No update available");
    renderWithClient(<ApplicationPage />);
    fireEvent.click(screen.getByTestId("check-updates"));
    expect(await screen.findByText("<script>x</script> Faster")).toBeTruthy();
    expect(toastTexts()).toContainEqual(["Update Available", "Version 0.5.0 is available"]);

    fireEvent.click(screen.getByRole("button", { name: "Install & Restart" }));
    await waitFor(() => expect(toastTexts()).toContainEqual(["Update Failed", "No update available"]));
    expect(toastTexts()).toContainEqual(["Downloading Update", "Downloading and installing update..."]);
    expect(screen.getByRole("button", { name: "Install & Restart" })).toHaveProperty("disabled", false);
  });

  it("sends a package installation to the package manager, with no install button", async () => {
    bridge.reply("check_for_updates", { available: true, current_version: "0.4.0", latest_version: "0.5.0", release_notes: null, download_url: null, can_install: false });
    renderWithClient(<ApplicationPage />);
    fireEvent.click(screen.getByTestId("check-updates"));
    expect((await screen.findByTestId("package-manager-hint")).textContent).toBe(
      "Please update Orvane through your system's package manager.",
    );
    expect(screen.getByTestId("update-panel").textContent).toContain("Update available: v0.5.0");
    expect(screen.queryByRole("button", { name: "Install & Restart" })).toBeNull();
    expect(bridge.callsOf("install_update")).toHaveLength(0);
  });

  it("shows v? when the version cannot be read", async () => {
    bridge.fail("get_app_version", "boom");
    renderWithClient(<ApplicationPage />);
    expect(await screen.findByText("v?")).toBeTruthy();
  });
});
