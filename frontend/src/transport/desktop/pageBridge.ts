import { gatewayError } from "../../gateways/errors";
import type { BridgeChannel, ShellBridge } from "./shellBridge";

/**
 * The bridge the desktop window installs on the page. Until a window shell
 * provides one, every command fails as a transport error instead of hanging.
 */
declare global {
  interface Window {
    __KAVO_SHELL_BRIDGE__?: ShellBridge;
    __KAVO_TRANSPORT__?: string;
  }
}

const unavailable = () => Promise.reject(gatewayError("TRANSPORT_ERROR", "the desktop shell bridge is not available"));

const missingBridge: ShellBridge = {
  invoke: unavailable,
  channel: <T>(): BridgeChannel<T> => ({ onmessage: () => {} }),
  listen: unavailable,
  openDialog: unavailable,
};

export function pageBridge(): ShellBridge {
  return window.__KAVO_SHELL_BRIDGE__ ?? missingBridge;
}
