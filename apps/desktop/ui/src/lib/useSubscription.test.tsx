import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { onOpportunitiesCreated, onSyncProgress } from "./backend";
import { holdSubscription, useSubscription } from "./useSubscription";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import type { SyncProgress } from "./types";

let bridge: FakeBridge;
let releaseListen: () => void;

beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(cleanup);

// Holds the shell's answer to "listen" until the test releases it.
function delayListen() {
  let nextId = 500;
  bridge.on("shell:event.listen", (args) => {
    const id = nextId++;
    return new Promise((resolve) => {
      releaseListen = () => {
        bridge.listeners.set(id, { event: args.event as string, handler: args.handler as number });
        resolve(id);
      };
    });
  });
}

const flush = () => act(async () => {});

function Listener({ onEvent }: { onEvent: (p: SyncProgress) => void }) {
  useSubscription(onSyncProgress, onEvent);
  return null;
}

describe("useSubscription", () => {
  it("closes a subscription that resolves after the component unmounted", async () => {
    delayListen();
    const seen: unknown[] = [];
    const view = render(<Listener onEvent={(p) => seen.push(p)} />);
    view.unmount();
    await act(async () => releaseListen());
    await flush();

    expect(bridge.callsOf("shell:event.unlisten")).toHaveLength(1);
    expect(bridge.listeners.size).toBe(0);
    expect(bridge.callbacks.size).toBe(0);
    bridge.emit("sync_progress", { phase: "complete" });
    expect(seen).toEqual([]);
  });

  it("delivers events while mounted and unsubscribes on unmount", async () => {
    const seen: unknown[] = [];
    const view = render(<Listener onEvent={(p) => seen.push(p.phase)} />);
    await flush();
    bridge.emit("sync_progress", { phase: "crawling" });
    view.rerender(<Listener onEvent={(p) => seen.push(`new ${p.phase}`)} />);
    bridge.emit("sync_progress", { phase: "complete" });
    expect(seen).toEqual(["crawling", "new complete"]);
    // Re-rendering with a new handler does not re-subscribe.
    expect(bridge.callsOf("shell:event.listen")).toHaveLength(1);

    view.unmount();
    await flush();
    expect(bridge.listeners.size).toBe(0);
    expect(bridge.callbacks.size).toBe(0);
  });
});

describe("holdSubscription", () => {
  it("closes once however often it is called", async () => {
    const close = holdSubscription(onOpportunitiesCreated(() => {}));
    await flush();
    close();
    close();
    await flush();
    expect(bridge.callsOf("shell:event.unlisten")).toHaveLength(1);
  });

  it("swallows a refused subscription", async () => {
    bridge.fail("shell:event.listen", "Command shell:event.listen not allowed by ACL");
    const close = holdSubscription(onOpportunitiesCreated(() => {}));
    await flush();
    close();
    expect(bridge.callsOf("shell:event.unlisten")).toHaveLength(0);
  });
});
