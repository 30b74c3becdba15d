// The web build's gateway set: the page's server, over HTTP and one socket.
import type { GatewaySet } from "../../gateways/gateways";
import { createRemoteGateways } from "./remoteGateways";

export const TRANSPORT = "http";

export function createBuildGateways(): GatewaySet {
  return createRemoteGateways();
}
