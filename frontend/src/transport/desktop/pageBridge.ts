import { gatewayError } from "../../gateways/errors";
import type { BridgeChannel, ShellBridge } from "./shellBridge";
import { webkitBridge } from "./webkitBridge";

/**
 * The bridge of the desktop window: one installed on the page, else the
 * WebKit window's own. Outside a window shell every command fails as a
 * transport error instead of hanging.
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
  if (!window.__KAVO_SHELL_BRIDGE__) {
    const native = webkitBridge();
    if (native) window.__KAVO_SHELL_BRIDGE__ = native;
  }
  return window.__KAVO_SHELL_BRIDGE__ ?? missingBridge;
}
