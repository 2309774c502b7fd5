import { beforeEach, describe, expect, it } from "vitest";
import * as backend from "./backend";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
});

type WrapperCase = [name: string, call: () => Promise<unknown>, args: Record<string, unknown>];

// Every command the interface invokes, with the exact JSON the shell receives.
const wrapperCases: WrapperCase[] = [
  ["test_wp_connection", () => backend.test_wp_connection("https://a.example", "u", "p w"), { url: "https://a.example", username: "u", appPassword: "p w" }],
  [
    "add_site",
    () => backend.add_site({ name: "N", url: "https://a.example", username: "u", app_password: "pw" }),
    { request: { name: "N", url: "https://a.example", username: "u", app_password: "pw" } },
  ],
  ["get_sites", () => backend.get_sites(), {}],
  ["get_site", () => backend.get_site("s1"), { id: "s1" }],
  ["delete_site", () => backend.delete_site("s1"), { id: "s1" }],
  ["reset_site_data", () => backend.reset_site_data("s1"), { siteId: "s1" }],
  ["get_all_active_jobs", () => backend.get_all_active_jobs(), {}],
  ["get_finished_jobs", () => backend.get_finished_jobs(), {}],
  ["get_site_profile", () => backend.get_site_profile("s1"), { siteId: "s1" }],
  ["get_plugin_status", () => backend.get_plugin_status("s1"), { siteId: "s1" }],
  ["get_site_posts", () => backend.get_site_posts("s1"), { siteId: "s1" }],
  ["get_processing_status", () => backend.get_processing_status("s1"), { siteId: "s1" }],
  ["get_opportunities", () => backend.get_opportunities("s1", undefined, 1, 10), { siteId: "s1", page: 1, perPage: 10 }],
  ["get_opportunities", () => backend.get_opportunities("s1", "approved", 2, 10), { siteId: "s1", status: "approved", page: 2, perPage: 10 }],
  ["update_opportunity_status", () => backend.update_opportunity_status("o1", "rejected"), { id: "o1", status: "rejected" }],
  ["get_total_opportunities_count", () => backend.get_total_opportunities_count("pending"), { status: "pending" }],
  ["preview_opportunity_apply", () => backend.preview_opportunity_apply("o1"), { opportunityId: "o1" }],
  ["apply_opportunity", () => backend.apply_opportunity("o1"), { opportunityId: "o1" }],
  ["apply_opportunities_batch", () => backend.apply_opportunities_batch(["o1", "o2"]), { opportunityIds: ["o1", "o2"] }],
  ["sync_and_analyze_site", () => backend.sync_and_analyze_site("s1"), { siteId: "s1" }],
  ["get_ai_settings", () => backend.get_ai_settings(), {}],
  ["save_ai_settings", () => backend.save_ai_settings("gemini"), { provider: "gemini" }],
  ["save_ai_settings", () => backend.save_ai_settings("openai", "e", "c"), { provider: "openai", embeddingModel: "e", chatModel: "c" }],
  ["save_api_key", () => backend.save_api_key("voyage", "k"), { provider: "voyage", apiKey: "k" }],
  ["test_api_key", () => backend.test_api_key("openai", "k"), { provider: "openai", apiKey: "k" }],
  ["fetch_models", () => backend.fetch_models("ollama"), { provider: "ollama" }],
  ["run_diagnostics", () => backend.run_diagnostics(), {}],
  ["get_logs", () => backend.get_logs(200), { count: 200 }],
  ["clear_logs", () => backend.clear_logs(), {}],
  ["send_diagnostic_logs", () => backend.send_diagnostic_logs(), {}],
  ["check_for_updates", () => backend.check_for_updates(), {}],
  ["install_update", () => backend.install_update(), {}],
  ["get_app_version", () => backend.get_app_version(), {}],
  ["check_whats_new", () => backend.check_whats_new(), {}],
  ["dismiss_whats_new", () => backend.dismiss_whats_new(), {}],
];

describe("command wrappers", () => {
  it.each(wrapperCases)("%s sends its name and exactly its keys", async (name, call, args) => {
    bridge.reply(name, { ok: name });
    await expect(call()).resolves.toEqual({ ok: name });
    expect(bridge.calls).toEqual([{ cmd: name, args }]);
  });

  it("exports a wrapper for exactly the commands above", () => {
    const exported = Object.keys(backend).filter((k) => /^[a-z]+(_[a-z]+)+$/.test(k));
    expect(new Set(exported)).toEqual(new Set(wrapperCases.map(([name]) => name)));
  });

  it("omits keys left undefined rather than sending null", async () => {
    bridge.reply("get_opportunities", { items: [] });
    await backend.get_opportunities("s1");
    const sent = bridge.calls[0].args;
    expect(Object.keys(sent)).toEqual(["siteId"]);
    expect(Object.values(sent)).not.toContain(null);
  });

  it("hands the reply over unchanged, null included", async () => {
    bridge.reply("get_site", null);
    await expect(backend.get_site("gone")).resolves.toBeNull();
  });

  it.each([
    ["a backend error text", "Database error: disk I/O error"],
    ["the shell's own refusal", "invalid args `siteId` for command `get_site_posts`: command get_site_posts missing required key siteId"],
  ])("rejects with %s unchanged", async (_what, text) => {
    bridge.fail("get_site_posts", text);
    await expect(backend.get_site_posts("s1")).rejects.toBe(text);
  });

  it("turns an Error rejection into its message text", async () => {
    bridge.on("get_sites", () => {
      throw new Error("boom");
    });
    await expect(backend.get_sites()).rejects.toBe("boom");
  });

  it("rejects with a text when there is no bridge", async () => {
    window.__ORVANE__ = undefined;
    await expect(backend.get_sites()).rejects.toBeTypeOf("string");
  });
});

describe("event subscriptions", () => {
  it("listens with a lasting callback and forwards only the payload", async () => {
    const seen: unknown[] = [];
    await backend.onSyncProgress((p) => seen.push(p));
    const [listen] = bridge.callsOf("shell:event.listen");
    expect(listen.args).toMatchObject({ event: "sync_progress", target: "any" });
    expect(typeof listen.args.handler).toBe("number");

    const payload = { site_id: "s1", phase: "crawling", step: "crawling", step_num: 1, total_steps: 4, current: 1, total: 9, message: "m" };
    bridge.emit("sync_progress", payload);
    bridge.emit("sync_progress", { ...payload, current: 2 });
    bridge.emit("opportunities_created", { site_id: "s1", count: 3 });
    expect(seen).toEqual([payload, { ...payload, current: 2 }]);
  });

  it("gives the generic subscription the whole event object", async () => {
    const seen: unknown[] = [];
    await backend.listenEvent("opportunities_created", (e) => seen.push(e));
    bridge.emit("opportunities_created", { site_id: "s1", count: 3 });
    expect(seen).toEqual([{ event: "opportunities_created", id: 100, payload: { site_id: "s1", count: 3 } }]);
  });

  it("drops the page-side record before telling the shell", async () => {
    const unsubscribe = await backend.onOpportunitiesCreated(() => {});
    const handlerId = bridge.callsOf("shell:event.listen")[0].args.handler as number;
    let recordPresentAtUnlisten: boolean | undefined;
    bridge.on("shell:event.unlisten", (args) => {
      recordPresentAtUnlisten = bridge.callbacks.has(handlerId);
      bridge.listeners.delete(args.eventId as number);
      return null;
    });
    await unsubscribe();
    expect(recordPresentAtUnlisten).toBe(false);
    expect(bridge.callsOf("shell:event.unlisten")[0].args).toEqual({ event: "opportunities_created", eventId: 100 });
    expect(bridge.listeners.size).toBe(0);
  });

  it("leaves no callback behind when the shell refuses to listen", async () => {
    bridge.fail("shell:event.listen", "Command shell:event.listen not allowed by ACL");
    await expect(backend.onSyncProgress(() => {})).rejects.toBe("Command shell:event.listen not allowed by ACL");
    expect(bridge.callbacks.size).toBe(0);
  });
});

describe("restartApp", () => {
  it("calls the shell's process restart with no arguments", async () => {
    bridge.reply("shell:process.restart", null);
    await backend.restartApp();
    expect(bridge.calls).toEqual([{ cmd: "shell:process.restart", args: {} }]);
  });

  it("rejects with the shell's text when refused", async () => {
    bridge.fail("shell:process.restart", "Command shell:process.restart not allowed by ACL");
    await expect(backend.restartApp()).rejects.toBe("Command shell:process.restart not allowed by ACL");
  });
});
