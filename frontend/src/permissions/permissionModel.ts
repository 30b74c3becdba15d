// The panel edits a simplified view of a permission set: one fallback and one
// effect per capability. Saving replaces only the capabilities the user changed,
// so path globs, command rules and "ask" rules of untouched capabilities survive.
import type { PermissionEffect, PermissionRule, PermissionSet } from "../gateways/records";

export type Capability = PermissionRule["capability"];
export type SimpleEffect = "none" | "allow" | "deny";

export interface SimplePermissions {
  fallback: PermissionEffect;
  read: SimpleEffect;
  write: SimpleEffect;
  delete: SimpleEffect;
  executeBash: SimpleEffect;
}

export const CAPABILITIES: readonly Capability[] = ["read", "write", "delete", "executeBash"];

export const EMPTY_SIMPLE: SimplePermissions = { fallback: "ask", read: "none", write: "none", delete: "none", executeBash: "none" };

export function toSimplePermissions(set: PermissionSet | null | undefined): SimplePermissions {
  if (!set) return { ...EMPTY_SIMPLE };
  const out: SimplePermissions = { ...EMPTY_SIMPLE, fallback: set.fallback };
  for (const capability of CAPABILITIES) {
    const rules = set.rules.filter((r) => r.capability === capability);
    out[capability] = rules.some((r) => r.effect === "deny") ? "deny" : rules.some((r) => r.effect === "allow") ? "allow" : "none";
  }
  return out;
}

function simpleRule(capability: Capability, effect: "allow" | "deny"): PermissionRule {
  return capability === "executeBash" ? { capability, effect, commands: [] } : { capability, effect, paths: ["**"] };
}

export function toPermissionSet(simple: SimplePermissions): PermissionSet {
  const rules: PermissionRule[] = [];
  for (const capability of CAPABILITIES) {
    const value = simple[capability];
    if (value !== "none") rules.push(simpleRule(capability, value));
  }
  return { rules, fallback: simple.fallback };
}

export function isAdvancedPermissionSet(set: PermissionSet | null | undefined): boolean {
  if (!set) return false;
  return set.rules.some((r) =>
    r.capability === "executeBash" ? (r.commands ?? []).length > 0 : !(r.paths?.length === 1 && r.paths[0] === "**"),
  );
}

/**
 * The set to save: `source` with the fallback of `edited` and, for each capability
 * whose simple value differs from `initial`, its rules replaced by the simple rule
 * (in place of its first rule, or appended). Other capabilities keep their rules.
 */
export function applySimpleEdit(source: PermissionSet | null | undefined, initial: SimplePermissions, edited: SimplePermissions): PermissionSet {
  if (!source) return toPermissionSet(edited);
  const changed = new Set(CAPABILITIES.filter((c) => edited[c] !== initial[c]));
  const placed = new Set<Capability>();
  const rules: PermissionRule[] = [];
  for (const rule of source.rules) {
    if (!changed.has(rule.capability)) {
      rules.push(rule);
      continue;
    }
    if (placed.has(rule.capability)) continue;
    placed.add(rule.capability);
    const value = edited[rule.capability];
    if (value !== "none") rules.push(simpleRule(rule.capability, value));
  }
  for (const capability of CAPABILITIES) {
    const value = edited[capability];
    if (changed.has(capability) && !placed.has(capability) && value !== "none") rules.push(simpleRule(capability, value));
  }
  return { rules, fallback: edited.fallback };
}

export const sameValue = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export const NETWORK_LABELS: Record<PermissionEffect, string> = { allow: "Autorisé", deny: "Interdit", ask: "Demande" };

export const networkText = (policy: PermissionEffect) => `Réseau ${NETWORK_LABELS[policy].toLowerCase()}`;
