// The client's command names against the core's (wire.generated.ts): a name
// on one side only is a call the core refuses as unknown, or a command the
// client was meant to call and lost. What is one-sided on purpose is listed.
import { describe, expect, it } from "vitest";
import { COMMANDS } from "../transport/commands";
import { WIRE_DOORS } from "./wire.generated";

// Served by the core, never sent by this client.
const SERVED_NOT_CALLED: Record<string, string> = {
  // The window's own rows for agent chat sessions.
  close_agent_session: "no view calls it",
  reattach_agent_chat: "no view calls it",
  dismiss_embedder_suggestion: "no view calls it",
  move_tab_to_new_window: "no view calls it",
  // The same body as create_pairing_code, which the client calls.
  embedded_server_generate_pairing_code: "create_pairing_code instead",
  // The client takes the state from its onAppExitWorkGuard subscription.
  get_app_exit_work_guard_state: "subscribed to instead",
  // Called by the window's journeys (desktop/e2e), not by a view.
  spawn_background_command: "desktop/e2e only",
  list_background_tasks: "desktop/e2e only",
};

// Named by the client, not served by the core: none.
const CALLED_NOT_SERVED: Record<string, string> = {};

const client = Object.keys(COMMANDS);
const wire = Object.keys(WIRE_DOORS);

describe("the client's commands against the core's", () => {
  it("sends no name the core does not serve", () => {
    expect(client.filter((n) => !(n in WIRE_DOORS) && !(n in CALLED_NOT_SERVED))).toEqual([]);
  });

  it("calls every command the core serves but those listed", () => {
    expect(wire.filter((n) => !(n in COMMANDS) && !(n in SERVED_NOT_CALLED))).toEqual([]);
  });

  // A listed name that became two-sided, or that left both sides, is dropped
  // from its list rather than kept as a stale exception.
  it.each([
    ["served, not called", SERVED_NOT_CALLED, (n: string) => n in WIRE_DOORS && !(n in COMMANDS)],
    ["called, not served", CALLED_NOT_SERVED, (n: string) => n in COMMANDS && !(n in WIRE_DOORS)],
  ])("lists only what is %s", (_label, listed, oneSided) => {
    expect(Object.keys(listed).filter((n) => !oneSided(n))).toEqual([]);
  });
});
