import { describe, expect, it } from "vitest";
import { createUiPreferences } from "./uiPreferences";

const throwing = {
  getItem() {
    throw new Error("denied");
  },
  setItem() {
    throw new Error("quota");
  },
  removeItem() {
    throw new Error("denied");
  },
} as unknown as Storage;

describe("uiPreferences", () => {
  it("round-trips JSON values and removes them", () => {
    const prefs = createUiPreferences();
    prefs.write("k", { width: 320, open: true });
    expect(prefs.read("k")).toEqual({ width: 320, open: true });
    prefs.remove("k");
    expect(prefs.read("k")).toBeNull();
  });

  it("reads text that is not JSON as null and removes it", () => {
    localStorage.setItem("bad", "{oops");
    expect(createUiPreferences().read("bad")).toBeNull();
    expect(localStorage.getItem("bad")).toBeNull();
  });

  it.each([
    ["no storage", () => null],
    ["storage that throws", () => throwing],
    ["a storage getter that throws", () => {
      throw new Error("SecurityError");
    }],
  ])("never throws with %s", (_label, getStorage) => {
    const prefs = createUiPreferences(getStorage as () => Storage | null);
    expect(() => prefs.write("k", 1)).not.toThrow();
    expect(prefs.read("k")).toBeNull();
    expect(() => prefs.remove("k")).not.toThrow();
  });

  it("ignores values that cannot be serialised", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const prefs = createUiPreferences();
    expect(() => prefs.write("c", cyclic)).not.toThrow();
    expect(prefs.read("c")).toBeNull();
  });
});
