// The web build's gateway set: the page's server, over HTTP and one socket.
// First, so that the script started again as the socket's worker stops there.
import "./socketWorker";
import type { GatewaySet } from "../../gateways/gateways";
import { createRemoteGateways } from "./remoteGateways";

export const TRANSPORT = "http";

export function createBuildGateways(): GatewaySet {
  return createRemoteGateways();
}
