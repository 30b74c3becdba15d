import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { DIProvider } from "../gateways/DIProvider";
import type { DomainEventDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { FakeTerminal } from "../test-support/fakeTerminal";
import { chunkText, shownSequence, useWritePortal } from "./useWritePortal";

const decode = (b: Uint8Array) => new TextDecoder().decode(b);
let info: MockInstance<typeof console.info>;

beforeEach(() => {
  vi.useFakeTimers();
  info = vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

function setup(agentId = "a1") {
  const fake = createFakeGateways();
  const wrapper = ({ children }: { children: ReactNode }) => <DIProvider gateways={fake.gateways}>{children}</DIProvider>;
  const hook = renderHook(({ agent }) => useWritePortal("p1", agent), { wrapper, initialProps: { agent: agentId } });
  const terminal = new FakeTerminal("s1", "/", 24, 80, () => {});
  const portal = () => hook.result.current.portal;
  // What the terminal view does with each human key in agent mode.
  const type = (data: string) => {
    portal().onHumanData(data);
    if (!portal().isSuspended()) void terminal.handle().write(new TextEncoder().encode(data));
  };
  const ready = (text: string, extra: Partial<Extract<DomainEventDto, { type: "delegationReady" }>> = {}) =>
    act(() => fake.backend.emitDomainEvent({ type: "delegationReady", agentId, ticket: "t1", text, ...extra }));
  const bind = () => act(() => portal().bindHandle(terminal.handle()));
  const writes = () => terminal.writes.map(decode);
  const steps = () => info.mock.calls.filter((c) => c[0] === "[write-portal]").map((c) => c[1]);
  return { ...fake, hook, terminal, portal, type, ready, bind, writes, steps };
}

const flush = () => act(async () => {});
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("delivery", () => {
  it("types, waits the default delay, submits and acknowledges", async () => {
    const s = setup();
    await flush();
    await s.bind();
    await s.ready("hello");
    expect(s.hook.result.current.overlay).toBe(true);
    await advance(349);
    expect(s.writes()).toEqual(["hello"]);
    await advance(1);
    expect(s.writes()).toEqual(["hello", "\r"]);
    expect(s.backend.callsOf("input.delegationDelivered")).toEqual([["p1", "a1", "t1"]]);
    expect(s.hook.result.current.overlay).toBe(true);
    await advance(2000);
    expect(s.hook.result.current.overlay).toBe(false);
    expect(s.portal().isSuspended()).toBe(false);
  });

  it("ignores deliveries for another agent", async () => {
    const s = setup();
    await flush();
    await s.bind();
    await act(() => s.backend.emitDomainEvent({ type: "delegationReady", agentId: "other", ticket: "t", text: "x" }));
    await advance(3000);
    expect(s.writes()).toEqual([]);
  });

  it.each([
    ["absent", undefined, undefined, 350, "\r", false],
    ["empty", "", 0, 0, "\r", true],
    ["custom", "\x1b\r", 40, 40, "\x1b\r", false],
  ])("submit sequence %s", async (_label, submitSequence, submitDelayMs, delay, sent, defaulted) => {
    const s = setup();
    await flush();
    await s.bind();
    await s.ready("go", { submitSequence, submitDelayMs });
    if (delay > 0) {
      await advance(delay - 1);
      expect(s.writes()).toEqual(["go"]);
    }
    await advance(1);
    expect(s.writes()).toEqual(["go", sent]);
    expect(s.steps().includes("inject:empty-submit-sequence-defaulted")).toBe(defaulted);
  });

  it("types an empty text as one zero-byte write, then the delay and the submit", async () => {
    const s = setup();
    await flush();
    await s.bind();
    await s.ready("");
    await advance(350);
    expect(s.terminal.writes.map((w) => w.length)).toEqual([0, 1]);
  });

  it("types long text in 512-byte chunks 8 ms apart", async () => {
    const s = setup();
    await flush();
    await s.bind();
    await s.ready("x".repeat(1200), { submitDelayMs: 0 });
    expect(s.terminal.writes.map((w) => w.length)).toEqual([512]);
    await advance(8);
    expect(s.terminal.writes.map((w) => w.length)).toEqual([512, 512]);
    await advance(8);
    expect(s.terminal.writes.map((w) => w.length)).toEqual([512, 512, 176, 1]);
  });

  it("keeps the terminal suspended until 2000 ms after the start, then runs the next one", async () => {
    const s = setup();
    await flush();
    await s.bind();
    await s.ready("one", { submitDelayMs: 300 });
    await s.ready("two", { ticket: "t2", submitDelayMs: 300 });
    await advance(300);
    expect(s.writes()).toEqual(["one", "\r"]);
    await advance(1699);
    expect(s.portal().isSuspended()).toBe(true);
    expect(s.writes()).toEqual(["one", "\r"]);
    await advance(1);
    expect(s.writes()).toEqual(["one", "\r", "two"]);
    await advance(300);
    expect(s.writes()).toEqual(["one", "\r", "two", "\r"]);
    expect(s.backend.callsOf("input.delegationDelivered").map((c) => c[2])).toEqual(["t1", "t2"]);
  });
});

describe("the human at the keyboard", () => {
  it("waits for a half-typed line; the human's Enter reaches the session before the delivery", async () => {
    const s = setup();
    await flush();
    await s.bind();
    s.type("a");
    s.type("bc");
    s.type("\x7f"); // backspace does not lower the count
    await s.ready("delegated", { submitDelayMs: 0 });
    await advance(100);
    expect(s.writes()).toEqual(["a", "bc", "\x7f"]);
    s.type("\r");
    expect(s.writes()).toEqual(["a", "bc", "\x7f", "\r"]);
    await advance(0);
    expect(s.writes()).toEqual(["a", "bc", "\x7f", "\r", "delegated", "\r"]);
  });

  it.each([["\n"], ["\x03"]])("%j also releases a waiting delivery after reaching the session", async (key) => {
    const s = setup();
    await flush();
    await s.bind();
    s.type("x");
    await s.ready("d", { submitDelayMs: 0 });
    s.type(key);
    await advance(0);
    expect(s.writes()).toEqual(["x", key, "d", "\r"]);
  });

  it("drops keys typed during a delivery and erases the ones typed before it began", async () => {
    const s = setup();
    await flush();
    await s.bind();
    act(() => {
      s.backend.emitDomainEvent({ type: "delegationReady", agentId: "a1", ticket: "t1", text: "d", submitDelayMs: 0 });
      s.type("zz"); // lands between the start and the first write
    });
    await advance(0);
    s.type("q");
    await advance(0);
    expect(s.writes()).toEqual(["\x7f", "d", "\r"]);
  });

  it("does not count escape sequences, tabs or mixed control text", async () => {
    const s = setup();
    await flush();
    await s.bind();
    for (const key of ["\x1b[A", "\t", "a\tb"]) s.type(key);
    await s.ready("d", { submitDelayMs: 0 });
    await advance(0);
    expect(s.writes().slice(-2)).toEqual(["d", "\r"]);
  });
});

describe("failures", () => {
  it("keeps a delivery whose write failed and retries it at the next trigger", async () => {
    const s = setup();
    await flush();
    await s.bind();
    s.terminal.failNextWrite({ code: "IO", message: "gone" });
    await s.ready("d", { submitDelayMs: 0 });
    await advance(2000);
    expect(s.steps()).toContain("inject:failed");
    expect(s.backend.callsOf("input.delegationDelivered")).toEqual([]);
    s.type("\r");
    await advance(0);
    expect(s.writes()).toEqual(["\r", "d", "\r"]);
    expect(s.backend.callsOf("input.delegationDelivered")).toHaveLength(1);
  });

  it("does not retry a submitted delivery whose acknowledgement failed", async () => {
    const s = setup();
    await flush();
    await s.bind();
    s.backend.fail("input.delegationDelivered");
    await s.ready("d", { submitDelayMs: 0 });
    await advance(2000);
    s.type("\r");
    await advance(3000);
    expect(s.writes()).toEqual(["d", "\r", "\r"]);
    expect(s.steps()).toContain("inject:ack:failed");
  });
});

describe("front attachment", () => {
  it("reports the agent only while both subscribed and bound", async () => {
    const s = setup();
    await flush();
    expect(s.backend.callsOf("input.setFrontAttached")).toEqual([]);
    await s.bind();
    expect(s.backend.callsOf("input.setFrontAttached")).toEqual([["a1", true]]);
    act(() => s.portal().unbindHandle());
    expect(s.backend.callsOf("input.setFrontAttached")).toEqual([["a1", true], ["a1", false]]);
  });

  it("withdraws the report when the agent changes or the hook unmounts", async () => {
    const s = setup();
    await flush();
    await s.bind();
    s.hook.rerender({ agent: "a2" });
    await flush();
    expect(s.backend.callsOf("input.setFrontAttached")).toEqual([["a1", true], ["a1", false], ["a2", true]]);
    s.hook.unmount();
    expect(s.backend.callsOf("input.setFrontAttached").at(-1)).toEqual(["a2", false]);
  });

  it("only logs a failed report", async () => {
    const s = setup();
    await flush();
    s.backend.fail("input.setFrontAttached", { code: "X", message: "nope" });
    await s.bind();
    await flush();
    expect(info).toHaveBeenCalledWith("[write-portal]", "front-attached:set-failed", { agent: "a1", attached: true, error: "nope" });
  });
});

describe("helpers", () => {
  it("never cuts a character", () => {
    const emoji = "😀".repeat(200); // 4 bytes each
    const chunks = chunkText(emoji);
    expect(chunks.map((c) => new TextEncoder().encode(c).length)).toEqual([512, 288]);
    expect(chunks.join("")).toBe(emoji);
    expect(chunkText("")).toEqual([""]);
  });

  it.each([
    [undefined, "<default>"],
    ["", "<empty>"],
    ["\r", "\\r"],
    ["\n", "\\n"],
    ["\x7f", "\\x7f"],
    ["\x1b[13;2u", "\\x1b[13;2u"],
  ])("shows %j as %s", (sequence, shown) => {
    expect(shownSequence(sequence)).toBe(shown);
  });
});
