import type { AgentProfile } from "../gateways/records";

export const CHAT_DEFAULTS = {
  endpoint: "http://localhost:11434/v1",
  model: "qwen2.5-coder",
  requestTimeoutMs: 120000,
  connectTimeoutMs: 5000,
  maxToolIterations: 16,
};
export const OPENCODE_PLACEHOLDER_KEY = "zt-ab-nul";
export const OPENCODE_DEFAULTS = { baseURL: "http://localhost:8080/v1", apiKey: OPENCODE_PLACEHOLDER_KEY, model: "qwen3-coder-30b" };

const MAX_U32 = 4294967295;
const MAX_U16 = 65535;
const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;
const httpUrl = (x: unknown) => typeof x === "string" && x.trim() !== "" && /^https?:\/\//.test(x.trim());
const blank = (x: unknown) => typeof x !== "string" || x.trim() === "";
const inRange = (x: unknown, max: number) => typeof x === "number" && Number.isInteger(x) && x >= 1 && x <= max;

function relativeFileName(target: unknown): boolean {
  if (typeof target !== "string" || target === "") return false;
  if (target.startsWith("/") || target.startsWith("\\") || /^[A-Za-z]:/.test(target)) return false;
  return !target.split(/[/\\]/).includes("..");
}

export type ProfileMessages = Partial<Record<string, string>>;

export function validateProfile(p: AgentProfile): ProfileMessages {
  const m: ProfileMessages = {};
  if (blank(p.name)) m.name = "Name is required.";
  if (blank(p.command)) m.command = "Command is required.";
  const ci = p.contextInjection;
  if (ci?.strategy === "conventionFile" && !relativeFileName(ci.target)) m.target = "Target must be a relative file name (no .. or absolute).";
  if (ci?.strategy === "flag" && blank(ci.flag)) m.flag = "Flag is required.";
  if (ci?.strategy === "env" && !IDENTIFIER.test(ci.var ?? "")) m.var = "Must be a valid env var identifier.";
  if (p.structuredAdapter === "openAiCompatible") {
    const c = p.chatHttp;
    if (!c || !httpUrl(c.endpoint)) m.endpoint = "Endpoint must start with http:// or https://.";
    if (!c || blank(c.model)) m.model = "Model is required.";
    if (c) {
      if (c.apiKeyEnv && !IDENTIFIER.test(c.apiKeyEnv)) m.apiKeyEnv = "Must be a valid env var name (not the key itself).";
      for (const field of ["requestTimeoutMs", "connectTimeoutMs"] as const)
        if (c[field] !== undefined && c[field] !== null && !inRange(c[field], MAX_U32)) m[field] = "Must be a positive integer (ms).";
      if (c.maxToolIterations !== undefined && c.maxToolIterations !== null && !inRange(c.maxToolIterations, MAX_U16))
        m.maxToolIterations = "Must be a positive integer.";
    }
  }
  if (p.structuredAdapter === "openCode" && !p.opencodeProvider) {
    const o = p.opencode;
    if (!o || !httpUrl(o.baseURL)) m.baseURL = "Base URL must start with http:// or https://.";
    if (!o || blank(o.model)) m.model = "Model is required.";
  }
  return m;
}
