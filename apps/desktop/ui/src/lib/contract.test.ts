// The interface against the backend: its types against the reply records the backend's tests write, and
// its command wrappers against the backend's command table, and its mark of inserted links against the
// inserter's start tag (all under apps/desktop/contract/).
import { describe, expect, it } from "vitest";
import * as backend from "./backend";
import commandList from "../../../contract/commands.txt?raw";
import insertedLinkStartTag from "../../../contract/inserted_link_start_tag.txt?raw";
import { INSERTED_LINK_START_TAG } from "./insertedLink";
import { installFakeBridge } from "../test/fakeBridge";
import { recordsNotRead, replyFixture, replyFixtureFiles, replyShapes } from "../test/replyFixtures";

const backendCommands = commandList.split("\n").filter((line) => line !== "");

// The wrappers are the module's snake_case exports; everything else there is camelCase.
const wrappers = Object.entries(backend).filter(
  (entry): entry is [string, (...args: unknown[]) => Promise<unknown>] => /_/.test(entry[0]) && typeof entry[1] === "function",
);

describe("reply records", () => {
  const records = Object.keys(replyFixtureFiles).sort();

  it("every record the backend writes is read by the interface or named as not read", () => {
    expect(records.length).toBeGreaterThan(0);
    expect(records.filter((r) => !(r in replyShapes) && !recordsNotRead.includes(r))).toEqual([]);
  });

  it("every record the interface reads has the backend's fixture", () => {
    expect(Object.keys(replyShapes).filter((r) => !records.includes(r))).toEqual([]);
  });

  it.each(records.filter((r) => r in replyShapes).flatMap((r) => Object.keys(replyFixtureFiles[r]).map((name) => [r, name])))(
    "%s %j has exactly the fields of the interface's type",
    (record, name) => {
      const shape = replyShapes[record as keyof typeof replyShapes];
      expect(shape.problems(replyFixtureFiles[record][name], `${record} "${name}"`)).toEqual([]);
    },
  );

  it("a field one side has and the other lacks is a problem", () => {
    const item = replyFixture("OpportunityPage", "opportunity page with an applied opportunity").items[0];
    const { applied_at: _dropped, ...withoutApplied } = item;
    expect(replyShapes.OpportunityPage.problems({ items: [withoutApplied], total: 1, page: 1, per_page: 10, total_pages: 1 }, "page")).toEqual([
      "page.items[0].applied_at: missing",
    ]);
    expect(replyShapes.ActiveJob.problems({ ...replyFixture("ActiveJob", "a running sync"), progress: 5 }, "job")).toEqual([
      "job.progress: not a field of the interface's type",
    ]);
    expect(replyShapes.SyncProgress.problems({ ...replyFixture("SyncProgress", "profiling step"), step_num: "3" }, "p")).toEqual([
      "p.step_num: string, expected number",
    ]);
  });
});

describe("command wrappers", () => {
  it("the list is the backend's command table, one name a line", () => {
    expect(backendCommands).toContain("get_opportunities");
    expect([...backendCommands].sort()).toEqual(backendCommands);
  });

  it("every wrapper invokes the backend command it is named after", async () => {
    expect(wrappers.length).toBeGreaterThan(0);
    const invoked: string[] = [];
    for (const [name, wrapper] of wrappers) {
      const bridge = installFakeBridge().reply(name, null);
      await wrapper("x", "x", "x", "x");
      expect(bridge.calls.map((c) => c.cmd)).toEqual([name]);
      invoked.push(name);
    }
    expect(invoked.filter((name) => !backendCommands.includes(name))).toEqual([]);
  });
});

describe("inserted links", () => {
  it("the interface looks for the start tag the backend's inserter writes", () => {
    expect(INSERTED_LINK_START_TAG).toBe(insertedLinkStartTag.replace(/\n$/, ""));
  });
});
