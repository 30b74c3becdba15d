import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const css = readFileSync(join(process.cwd(), "src/theme/theme.css"), "utf8");
const token = (name: string) => css.match(new RegExp(`--${name}:\\s*([^;]+);`))?.[1]?.trim();

describe("theme tokens", () => {
  it.each([
    ["canvas", "#0e1116"],
    ["surface", "#161b22"],
    ["raised", "#1c2430"],
    ["border", "#2b3440"],
    ["border-strong", "#3b4757"],
    ["content", "#e6edf3"],
    ["muted", "#9aa7b4"],
    ["faint", "#6b7785"],
    ["primary", "#4c8dff"],
    ["primary-hover", "#3b7bf0"],
    ["on-primary", "#fff"],
    ["danger", "#f85149"],
    ["success", "#3fb950"],
    ["warning", "#d29922"],
  ])("--color-%s is %s", (name, value) => {
    expect(token(`color-${name}`)).toBe(value);
  });

  it("declares the dark scheme only and the two font stacks", () => {
    expect(css).toMatch(/color-scheme:\s*dark;/);
    expect(css).not.toMatch(/prefers-color-scheme|color-scheme:\s*light/);
    expect(token("font-mono")).toBe('"JetBrains Mono", "Fira Code", ui-monospace, SFMono-Regular, Menlo, Consolas, monospace');
    expect(token("font-sans")).toBe('ui-sans-serif, system-ui, -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif');
  });
});
