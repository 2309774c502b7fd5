import { describe, expect, it } from "vitest";
import { backendTime } from "./owedRuns";
import { T0 } from "../test/lostPage";

describe("times of the backend", () => {
  it.each([
    ["2026-03-01T10:00:00.123456789+00:00", T0 + 123],
    ["2026-03-01T10:00:00Z", T0],
    ["2026-03-01T10:00:00.5Z", T0 + 500],
    ["2026-03-01T11:00:00+01:00", T0],
  ])("%s", (text, ms) => expect(backendTime(text)).toBe(ms));

  it("an unreadable time is NaN, and so never after a start", () => {
    expect(backendTime("yesterday")).toBeNaN();
    expect(backendTime("2026-03-01 10:00:00")).toBeNaN();
  });
});
