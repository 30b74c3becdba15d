import { describe, expect, it } from "vitest";
import type { PermissionRule, PermissionSet } from "../gateways/records";
import { applySimpleEdit, isAdvancedPermissionSet, toPermissionSet, toSimplePermissions, type SimplePermissions } from "./permissionModel";

const all = (capability: PermissionRule["capability"], effect: PermissionRule["effect"]): PermissionRule =>
  capability === "executeBash" ? { capability, effect, commands: [] } : { capability, effect, paths: ["**"] };
const docsWrite: PermissionRule = { capability: "write", effect: "allow", paths: ["docs/**"] };
const gitBash: PermissionRule = { capability: "executeBash", effect: "allow", commands: [{ matcher: { kind: "prefix", value: "git " }, effect: "allow" }] };
const askRead: PermissionRule = { capability: "read", effect: "ask", paths: ["**"] };

describe("simple permissions of a set", () => {
  const cases: [string, PermissionSet | null, SimplePermissions, boolean][] = [
    ["no set", null, { fallback: "ask", read: "none", write: "none", delete: "none", executeBash: "none" }, false],
    [
      "simple rules",
      { fallback: "deny", rules: [all("read", "allow"), all("executeBash", "deny")] },
      { fallback: "deny", read: "allow", write: "none", delete: "none", executeBash: "deny" },
      false,
    ],
    ["deny wins over allow", { fallback: "allow", rules: [all("write", "allow"), all("write", "deny")] }, { fallback: "allow", read: "none", write: "deny", delete: "none", executeBash: "none" }, false],
    ["an ask rule shows as none", { fallback: "ask", rules: [askRead] }, { fallback: "ask", read: "none", write: "none", delete: "none", executeBash: "none" }, false],
    ["a narrower glob", { fallback: "ask", rules: [docsWrite] }, { fallback: "ask", read: "none", write: "allow", delete: "none", executeBash: "none" }, true],
    ["a command list", { fallback: "ask", rules: [gitBash] }, { fallback: "ask", read: "none", write: "none", delete: "none", executeBash: "allow" }, true],
    ["a rule without paths", { fallback: "ask", rules: [{ capability: "delete", effect: "deny" }] }, { fallback: "ask", read: "none", write: "none", delete: "deny", executeBash: "none" }, true],
  ];
  it.each(cases)("%s", (_name, set, simple, advanced) => {
    expect(toSimplePermissions(set)).toEqual(simple);
    expect(isAdvancedPermissionSet(set)).toBe(advanced);
  });

  it("writes all four none as an empty rule list with the fallback", () => {
    expect(toPermissionSet({ fallback: "deny", read: "none", write: "none", delete: "none", executeBash: "none" })).toEqual({ rules: [], fallback: "deny" });
  });
});

describe("the set a save writes", () => {
  const advanced: PermissionSet = { fallback: "ask", rules: [askRead, docsWrite, gitBash] };
  const edit = (set: PermissionSet | null, change: Partial<SimplePermissions>) => {
    const initial = toSimplePermissions(set);
    return applySimpleEdit(set, initial, { ...initial, ...change });
  };
  const cases: [string, PermissionSet | null, Partial<SimplePermissions>, PermissionSet][] = [
    ["nothing stored: the simple rules", null, { write: "allow", executeBash: "deny" }, { fallback: "ask", rules: [all("write", "allow"), all("executeBash", "deny")] }],
    ["write to deny keeps read's ask rule and the command list", advanced, { write: "deny" }, { fallback: "ask", rules: [askRead, all("write", "deny"), gitBash] }],
    ["only the fallback changes: every rule stays", advanced, { fallback: "deny" }, { fallback: "deny", rules: [askRead, docsWrite, gitBash] }],
    ["bash to none drops only its rules", advanced, { executeBash: "none" }, { fallback: "ask", rules: [askRead, docsWrite] }],
    ["a capability without rules is appended", advanced, { delete: "deny" }, { fallback: "ask", rules: [askRead, docsWrite, gitBash, all("delete", "deny")] }],
    [
      "two rules of one changed capability become one",
      { fallback: "allow", rules: [docsWrite, all("read", "allow"), { capability: "write", effect: "allow", paths: ["src/**"] }] },
      { write: "deny" },
      { fallback: "allow", rules: [all("write", "deny"), all("read", "allow")] },
    ],
  ];
  it.each(cases)("%s", (_name, stored, change, saved) => {
    expect(edit(stored, change)).toEqual(saved);
  });
});
