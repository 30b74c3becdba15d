import { useEffect, useState } from "react";
import { ExitConfirmDialog } from "../exit/ExitConfirmDialog";
import { FirstRunWizard } from "../firstrun/FirstRunWizard";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { HealthResponseDto } from "../gateways/records";
import { hold } from "../gateways/subscription";
import { PluginRuntimeProvider } from "../plugins/PluginRuntimeProvider";
import type { ModuleLoader } from "../plugins/registry";
import { MainShell } from "../shell/MainShell";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { AgentActivityProvider } from "../workstate/AgentActivityProvider";

export function DesktopRoot({ loadModule }: { loadModule?: ModuleLoader }) {
  const { system, profile } = useGateways();
  const [health, setHealth] = useState<HealthResponseDto | null>(null);
  const [healthError, setHealthError] = useState<string | null>(null);
  const [events, setEvents] = useState(0);
  const [firstRun, setFirstRun] = useState<boolean | null>(null);

  useEffect(() => {
    let cancelled = false;
    const release = hold(system.onDomainEvent(() => setEvents((n) => n + 1)));
    system.health("ui-boot").then(
      (record) => !cancelled && setHealth(record),
      (failure) => !cancelled && setHealthError(errorMessage(failure)),
    );
    profile.firstRunState().then(
      (state) => !cancelled && setFirstRun(state.isFirstRun === true),
      () => !cancelled && setFirstRun(false),
    );
    return () => {
      cancelled = true;
      release();
    };
  }, [system, profile]);

  return (
    <AgentActivityProvider>
      <PluginRuntimeProvider loadModule={loadModule}>
        <div data-testid="desktop-root" className="flex h-full flex-col bg-canvas">
          <header className="flex items-center justify-between border-b border-border px-3 py-1.5">
            <div className="flex items-center gap-2">
              <h1 className="text-sm font-semibold">Kavo</h1>
              <span className="rounded bg-raised px-1 text-[10px] uppercase text-muted">orvel</span>
            </div>
            <div data-testid="backend-status" className="text-xs text-faint">
              {healthError ? (
                <span className="text-danger">backend unavailable</span>
              ) : health ? (
                <>
                  backend <span className="text-success">●</span> v{health.version} · {events} events
                </>
              ) : (
                <>
                  <Spinner size={12} /> checking…
                </>
              )}
            </div>
          </header>
          {healthError && (
            <Panel className="m-2 border-danger/60">
              <p className="text-sm text-danger">Error: {healthError}</p>
            </Panel>
          )}
          {firstRun === true ? (
            <div className="mx-auto w-full max-w-[36rem] overflow-auto p-4">
              <FirstRunWizard onComplete={() => setFirstRun(false)} />
            </div>
          ) : (
            <MainShell />
          )}
        </div>
        <ExitConfirmDialog />
      </PluginRuntimeProvider>
    </AgentActivityProvider>
  );
}
