// The test build's gateway set: the page keeps the desktop transport name and
// hands the in-memory backend to the browser test through one global.
import type { GatewaySet } from "../gateways/gateways";
import { createFakeGateways, type FakeBackend } from "./fakeGateways";

export const TRANSPORT = "orvel";

declare global {
  interface Window {
    __kavoFake?: FakeBackend;
  }
}

export function createBuildGateways(): GatewaySet {
  const { gateways, backend } = createFakeGateways();
  window.__kavoFake = backend;
  return gateways;
}
