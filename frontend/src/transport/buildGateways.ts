import type { GatewaySet } from "../gateways/gateways";
import { createDesktopGateways } from "./desktop/desktopGateways";
import { pageBridge } from "./desktop/pageBridge";

export const TRANSPORT = "orvel";

export function createBuildGateways(): GatewaySet {
  return createDesktopGateways(pageBridge());
}
