// The in-memory backend against what the real commands answer: the table is
// the one the core's own test runs over a real core, so a fake that answers
// otherwise fails here, and a table that no longer states the core's
// answers fails there.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { COMMANDS } from "./commandTable";
import { createFakeGateways } from "./fakeGateways";

interface Step {
  command?: string;
  args?: Record<string, unknown>;
  answer?: unknown;
  error?: { code: string; message: string };
  write?: string;
  text?: string;
  holdPort?: boolean;
}
interface Table {
  project: string;
  cases: { name: string; steps: Step[] }[];
}

// The port another program holds, where a case takes one.
const HELD_PORT = 41999;
const text = readFileSync(join(process.cwd(), "../testdata/backend-answers.json"), "utf8");
const table = JSON.parse(text.replaceAll('"$port"', String(HELD_PORT)).replaceAll("$port", String(HELD_PORT))) as Table;
const wire = (value: unknown) => JSON.parse(JSON.stringify(value ?? null)) as unknown;

describe("the fake answers as the real commands", () => {
  it.each(table.cases.map((c) => [c.name, c.steps] as const))("%s", async (_name, steps) => {
    const { gateways, backend } = createFakeGateways();
    for (const [i, step] of steps.entries()) {
      if (step.holdPort) {
        backend.settings.busyPorts.add(HELD_PORT);
        continue;
      }
      if (step.write !== undefined) {
        backend.git.write(table.project, step.write);
        continue;
      }
      const run = COMMANDS[step.command!];
      expect(run, step.command).toBeDefined();
      const outcome = await run!(gateways, step.args ?? {}).then(
        (value) => ({ answer: wire(value) }),
        (failure: unknown) => ({ error: failure }),
      );
      const at = `step ${i + 1}, ${step.command}`;
      if (step.error) expect(outcome, at).toMatchObject({ error: step.error });
      else if (typeof step.answer === "object" && step.answer !== null) expect(outcome, at).toMatchObject({ answer: step.answer });
      else expect(outcome, at).toEqual({ answer: step.answer ?? null });
    }
  });
});
