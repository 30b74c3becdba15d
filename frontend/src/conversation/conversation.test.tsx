import { describe, expect, it } from "vitest";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { DIProvider } from "../gateways/DIProvider";
import type { ConversationPage, ConversationTurn } from "../gateways/records";
import { normalizeWorkState } from "../readers/normalize";
import { createFakeGateways } from "../test-support/fakeGateways";
import { ConversationView, conversationTitle, participantsOf } from "./ConversationView";
import { mergeTurns, useConversationPages } from "./useConversationPages";

const flush = async (n = 3) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};
const turn = (id: string, source: ConversationTurn["source"] = { kind: "human" }, role: ConversationTurn["role"] = "prompt"): ConversationTurn => ({
  id,
  atMs: 0,
  role,
  source,
  text: `text ${id}`,
  textLen: 6 + id.length,
});
const agentA = { kind: "agent", agentId: "agent-aaaa-1111" } as const;

function pages(turns: ConversationTurn[], pageSize = 2) {
  const fake = createFakeGateways();
  fake.backend.conversations.set("c", turns);
  fake.backend.pageSize = pageSize;
  const wrapper = ({ children }: { children: ReactNode }) => <DIProvider gateways={fake.gateways}>{children}</DIProvider>;
  const hook = renderHook(() => useConversationPages("p", "c"), { wrapper });
  const ids = () => hook.result.current.turns.map((t) => t.id);
  const asked = () => fake.backend.callsOf("conversation.readPage").map((c) => c[2]);
  return { ...fake, hook, ids, asked };
}

describe("conversation paging", () => {
  it("loads the tail, then older pages until none are left", async () => {
    const { hook, ids, asked } = pages(["1", "2", "3", "4", "5"].map((id) => turn(id)));
    await flush();
    expect([ids(), hook.result.current.hasMore]).toEqual([["4", "5"], true]);
    await act(() => hook.result.current.loadOlder());
    await act(() => hook.result.current.loadOlder());
    expect([ids(), hook.result.current.hasMore]).toEqual([["1", "2", "3", "4", "5"], false]);
    expect(asked()).toEqual([{ direction: "backward" }, { anchor: "4", direction: "backward" }, { anchor: "2", direction: "backward" }]);
  });

  it("refreshes forward until an empty page or one without more", async () => {
    const all = ["1", "2", "3", "4", "5", "6", "7"].map((id) => turn(id));
    const { backend, hook, ids, asked } = pages(all.slice(0, 2));
    await flush();
    backend.conversations.set("c", all);
    await act(() => hook.result.current.refreshTail());
    expect(ids()).toEqual(["1", "2", "3", "4", "5", "6", "7"]);
    expect(asked().slice(1)).toEqual([
      { anchor: "2", direction: "forward" },
      { anchor: "4", direction: "forward" },
      { anchor: "6", direction: "forward" },
    ]);
  });

  it("drops a request while one is held, never shows a turn twice, and keeps turns on failure", async () => {
    const { backend, hook, ids, asked } = pages([turn("1"), turn("2")]);
    await flush();
    const held = backend.hold<ConversationPage>("conversation.readPage");
    act(() => {
      void hook.result.current.refreshTail();
      void hook.result.current.refreshTail();
      void hook.result.current.loadOlder();
    });
    expect(asked()).toHaveLength(2);
    expect(hook.result.current.busy).toBe(true);
    held.resolve({ turns: [turn("2"), turn("3")], hasMore: false });
    await flush();
    expect(ids()).toEqual(["1", "2", "3"]);
    backend.fail("conversation.readPage", { code: "STORE", message: "log unreadable" });
    await act(() => hook.result.current.refreshTail());
    expect([ids(), hook.result.current.error, hook.result.current.busy]).toEqual([["1", "2", "3"], "log unreadable", false]);
  });

  it("an older page that comes back empty only updates hasMore", async () => {
    const { backend, hook, ids } = pages([turn("1"), turn("2"), turn("3")]);
    await flush();
    backend.answer("conversation.readPage", { turns: [], hasMore: false });
    await act(() => hook.result.current.loadOlder());
    expect([ids(), hook.result.current.hasMore]).toEqual([["2", "3"], false]);
  });

  it("merges by first occurrence", () => {
    expect(mergeTurns([turn("a"), turn("b"), { ...turn("a"), text: "later" }]).map((t) => t.text)).toEqual(["text a", "text b"]);
  });
});

describe("ConversationView", () => {
  it.each([
    [[turn("1", agentA, "response"), turn("2")], new Map([["agent-aaaa-1111", "Ada"]]), [["Ada", "left"], ["User", "right"]], "Ada ↔ User"],
    [[turn("1", agentA)], new Map(), [["Agent agent-aa", "left"]], "Agent agent-aa"],
    [[], new Map(), [], "Conversation"],
  ])("places participants %#", (turns, names, placed, title) => {
    const found = [...participantsOf(turns, names).values()].map((p) => [p.label, p.side]);
    expect(found).toEqual(placed);
    expect(conversationTitle(found.map(([label]) => label!))).toBe(title);
  });

  it("draws the thread with its sides, folds tool activity, and loads older turns", async () => {
    const fake = createFakeGateways();
    fake.backend.pageSize = 3;
    fake.backend.workStates.set("p", normalizeWorkState({ agents: [{ agentId: agentA.agentId, name: "  Ada  " }] }));
    fake.backend.conversations.set("conv-12345678", [turn("0"), turn("1", agentA, "response"), turn("2"), { ...turn("3", agentA, "toolActivity"), text: "ls -la" }]);
    render(
      <DIProvider gateways={fake.gateways}>
        <ConversationView projectId="p" conversationId="conv-12345678" onClose={() => {}} />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByRole("heading").textContent).toBe("Ada ↔ User");
    const sides = () => screen.getAllByTestId("turn").map((t) => t.getAttribute("data-side"));
    expect(sides()).toEqual(["left", "right", "left"]);
    expect(screen.getByText("▸ Tool activity · 7 chars")).toBeTruthy();
    expect(screen.queryByText("ls -la")).toBeNull();
    fireEvent.click(screen.getByText("▸ Tool activity · 7 chars"));
    expect(screen.getByText("ls -la")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Charger les tours précédents" }));
    await flush();
    // the user's older turn is now first: the user takes the left side
    expect(screen.getByRole("heading").textContent).toBe("User ↔ Ada");
    expect(sides()).toEqual(["left", "right", "left", "right"]);
    expect(screen.queryByRole("button", { name: "Charger les tours précédents" })).toBeNull();
  });

  it("says when there is nothing yet", async () => {
    const fake = createFakeGateways();
    render(
      <DIProvider gateways={fake.gateways}>
        <ConversationView projectId="p" conversationId="empty" onClose={() => {}} />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByText("Aucun tour pour le moment.")).toBeTruthy();
    expect(screen.getByRole("heading").textContent).toBe("Conversation");
  });
});
