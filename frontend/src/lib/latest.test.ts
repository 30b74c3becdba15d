import { describe, expect, it } from "vitest";
import { createLatest } from "./latest";

describe("latest request wins", () => {
  it("keeps only the newest load, and drops every answer once the scope changed", () => {
    const latest = createLatest();
    const first = latest.next();
    const second = latest.next();
    const save = latest.scope();
    expect([first(), second(), save()]).toEqual([false, true, true]);
    latest.reset();
    const third = latest.next();
    expect([second(), save(), third(), latest.scope()()]).toEqual([false, false, true, true]);
  });
});
