import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { AddSiteSheet } from "./AddSiteSheet";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { renderWithClient } from "../test/render";
import { clearToasts, site, toastTexts } from "../test/fixtures";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  clearToasts();
});

function Host({ onSuccess }: { onSuccess: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <AddSiteSheet open={open} onOpenChange={setOpen} onSuccess={onSuccess} />
    </>
  );
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const result = () => screen.queryByTestId("test-result");

function fill(values: Partial<Record<"Site Name" | "Site URL" | "Username" | "App Password", string>>) {
  for (const [label, value] of Object.entries(values)) type(label, value);
}

describe("Add-site panel", () => {
  it("needs three fields to test and all four to add", () => {
    renderWithClient(<Host onSuccess={vi.fn()} />);
    expect(button("Test Connection").disabled).toBe(true);
    expect(button("Add Site").disabled).toBe(true);
    fill({ "Site URL": "https://blog.example", Username: "admin", "App Password": "abcd" });
    expect(button("Test Connection").disabled).toBe(false);
    expect(button("Add Site").disabled).toBe(true);
    fill({ "Site Name": "Blog" });
    expect(button("Add Site").disabled).toBe(false);
    expect(field("App Password").type).toBe("password");
    expect(field("Site URL").placeholder).toMatch(/^https:\/\//);
  });

  it.each([
    ["a success", () => ({ success: true, user_name: "Jane <b>", error: null }), "Connected as Jane <b>", "true"],
    ["a refusal with its text", () => ({ success: false, user_name: null, error: "Authentication failed (401): Sorry, you are not allowed" }), "Authentication failed (401): Sorry, you are not allowed", "false"],
    ["a refusal without text", () => ({ success: false, user_name: null, error: null }), "Failed", "false"],
    ["a refusal with empty text", () => ({ success: false, user_name: null, error: "" }), "Failed", "false"],
    ["a rejected call", () => { throw "Connection failed: error sending request"; }, "Connection failed: error sending request", "false"],
  ])("a test shows %s inside the panel", async (_what, reply, text, success) => {
    bridge.on("test_wp_connection", reply);
    renderWithClient(<Host onSuccess={vi.fn()} />);
    fill({ "Site URL": "blog.example", Username: " admin", "App Password": "abcd efgh" });
    fireEvent.click(button("Test Connection"));
    await waitFor(() => expect(result()?.textContent).toBe(text));
    expect(result()?.dataset.success).toBe(success);
    expect(bridge.callsOf("test_wp_connection")[0].args).toEqual({ url: "blog.example", username: " admin", appPassword: "abcd efgh" });
    expect(screen.queryByTestId("toast")).toBeNull();
  });

  it("keeps the entries and the last result when closed and reopened", async () => {
    bridge.reply("test_wp_connection", { success: false, user_name: null, error: null });
    renderWithClient(<Host onSuccess={vi.fn()} />);
    fill({ "Site Name": "Blog", "Site URL": "https://blog.example", Username: "admin", "App Password": "abcd" });
    fireEvent.click(button("Test Connection"));
    await waitFor(() => expect(result()?.textContent).toBe("Failed"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByText("reopen"));
    expect(field("Site Name").value).toBe("Blog");
    expect(result()?.textContent).toBe("Failed");
  });

  it("an address without a scheme blocks adding with the form's check", () => {
    renderWithClient(<Host onSuccess={vi.fn()} />);
    fill({ "Site Name": "Blog", "Site URL": "blog.example", Username: "admin", "App Password": "abcd" });
    fireEvent.click(button("Add Site"));
    expect(field("Site URL").validity.typeMismatch).toBe(true);
    expect(bridge.callsOf("add_site")).toEqual([]);
  });

  it("submits nothing while a field is empty", () => {
    renderWithClient(<Host onSuccess={vi.fn()} />);
    fill({ "Site URL": "https://blog.example", Username: "admin", "App Password": "abcd" });
    fireEvent.submit(screen.getByTestId("add-site-form"));
    expect(bridge.callsOf("add_site")).toEqual([]);
  });

  it("adds the site with one request record, closes, and opens empty next time", async () => {
    bridge.reply("add_site", site());
    const onSuccess = vi.fn();
    renderWithClient(<Host onSuccess={onSuccess} />);
    fill({ "Site Name": " Blog ", "Site URL": "https://blog.example", Username: "admin", "App Password": "abcd efgh " });
    fireEvent.click(button("Add Site"));
    await waitFor(() => expect(onSuccess).toHaveBeenCalledOnce());
    expect(bridge.callsOf("add_site")[0].args).toEqual({
      request: { name: " Blog ", url: "https://blog.example", username: "admin", app_password: "abcd efgh " },
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByText("reopen"));
    expect(["Site Name", "Site URL", "Username", "App Password"].map((l) => field(l).value)).toEqual(["", "", "", ""]);
    expect(result()).toBeNull();
  });

  it("a failed add shows the backend's text in a toast and keeps the panel as it was", async () => {
    bridge.fail("add_site", "Connection failed: Authentication failed (401)");
    const onSuccess = vi.fn();
    renderWithClient(<Host onSuccess={onSuccess} />);
    fill({ "Site Name": "Blog", "Site URL": "https://blog.example", Username: "admin", "App Password": "wrong" });
    fireEvent.click(button("Add Site"));
    await waitFor(() => expect(toastTexts()).toEqual([["Failed", "Connection failed: Authentication failed (401)"]]));
    expect(onSuccess).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(field("App Password").value).toBe("wrong");
    expect(button("Add Site").disabled).toBe(false);
  });
});
