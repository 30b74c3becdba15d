import { createContext, useContext, useMemo, type ReactNode } from "react";
import { createBuildGateways } from "#build-gateways";
import type { GatewaySet } from "./gateways";

const GatewayContext = createContext<GatewaySet | null>(null);

export function DIProvider({ children, gateways }: { children: ReactNode; gateways?: GatewaySet }) {
  const set = useMemo(() => gateways ?? createBuildGateways(), [gateways]);
  return <GatewayContext.Provider value={set}>{children}</GatewayContext.Provider>;
}

export function useGateways(): GatewaySet {
  const set = useContext(GatewayContext);
  if (!set) throw new Error("useGateways must be used within a <DIProvider>");
  return set;
}

/** For hooks that also run outside a provider and then do nothing. */
export function useOptionalGateways(): GatewaySet | null {
  return useContext(GatewayContext);
}
