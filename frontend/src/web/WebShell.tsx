// The remote page's root: the pairing screen, or the workspace and two
// settings pages under a header with settings and logout.
import { useEffect, useState, type ReactNode } from "react";
import { DevicesScreen } from "../devices/DevicesScreen";
import { AiProfilesPanel } from "../firstrun/AiProfilesPanel";
import { errorMessage } from "../gateways/errors";
import { pageSession, pageSocket, type PageSession } from "../transport/pageRemote";
import { Button } from "../widgets/Button";
import { SelectionSheet } from "../widgets/SelectionSheet";
import { PairingView } from "./PairingView";
import { WebWorkspace } from "./WebWorkspace";

type SettingsPage = "aiProfiles" | "devices";

const SAFE_SIDES = "pt-[max(0.5rem,env(safe-area-inset-top))] pr-[max(0.75rem,env(safe-area-inset-right))] pl-[max(0.75rem,env(safe-area-inset-left))]";

function SettingsSubPage({ title, onBack, children }: { title: string; onBack: () => void; children: ReactNode }) {
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-2 border-b border-border px-3 py-2">
        <Button variant="ghost" size="sm" onClick={onBack}>
          ← Retour
        </Button>
        <h2 className="text-base font-semibold">{title}</h2>
      </div>
      <div className="min-h-0 flex-1 overflow-auto px-[max(0.75rem,env(safe-area-inset-left))] pb-[max(0.75rem,env(safe-area-inset-bottom))]">
        <div className="mx-auto w-full max-w-[36rem] py-3">{children}</div>
      </div>
    </div>
  );
}

export function WebShell({ session: given }: { session?: PageSession }) {
  const session = given ?? pageSession();
  const [paired, setPaired] = useState(() => session.isPaired());
  const [loggingOut, setLoggingOut] = useState(false);
  const [logoutError, setLogoutError] = useState<string | null>(null);
  const [page, setPage] = useState<SettingsPage | null>(null);
  const [sheetOpen, setSheetOpen] = useState(false);

  const signedOut = () => {
    setPage(null);
    setSheetOpen(false);
    setLogoutError(null);
    setPaired(false);
  };

  useEffect(() => session.onUnauthorized(signedOut), [session]);

  const logout = async () => {
    if (loggingOut) return;
    setLoggingOut(true);
    setLogoutError(null);
    try {
      await session.logout();
    } catch (failure) {
      // The cookie may still be valid: a shared device must not look signed out.
      setLoggingOut(false);
      setLogoutError(errorMessage(failure));
      return;
    }
    pageSocket()?.disconnect();
    setLoggingOut(false);
    signedOut();
  };

  const sessionEnded = () => {
    session.forget();
    pageSocket()?.disconnect();
    signedOut();
  };

  const choose = (next: SettingsPage) => {
    setPage(next);
    setSheetOpen(false);
  };

  let body: ReactNode;
  if (!paired) body = <PairingView session={session} onPaired={() => setPaired(true)} />;
  else if (page === "aiProfiles")
    body = (
      <SettingsSubPage title="Profils IA" onBack={() => setPage(null)}>
        <AiProfilesPanel />
      </SettingsSubPage>
    );
  else if (page === "devices")
    body = (
      <SettingsSubPage title="Appareils" onBack={() => setPage(null)}>
        <DevicesScreen onSessionEnded={sessionEnded} />
      </SettingsSubPage>
    );
  else body = <WebWorkspace />;

  return (
    <div data-testid="web-shell" className="flex h-full min-h-dvh flex-col bg-canvas text-content">
      <header data-testid="web-header" className={`flex items-center gap-2 border-b border-border pb-2 ${SAFE_SIDES}`}>
        <span className="text-base font-semibold">Kavo</span>
        <span className="rounded bg-raised px-1.5 py-0.5 text-[10px] font-semibold tracking-wide text-muted uppercase">web</span>
        {paired && (
          <div className="ml-auto flex items-center gap-1">
            <Button variant="ghost" size="sm" aria-pressed={sheetOpen} onClick={() => setSheetOpen(true)}>
              Paramètres
            </Button>
            <Button variant="ghost" size="sm" loading={loggingOut} onClick={() => void logout()}>
              Se déconnecter
            </Button>
          </div>
        )}
      </header>
      {logoutError && (
        <p role="alert" data-testid="logout-error" className="px-3 py-1 text-sm text-danger">
          {logoutError}
        </p>
      )}
      {body}
      {paired && sheetOpen && (
        <SelectionSheet
          title="Paramètres"
          onClose={() => setSheetOpen(false)}
          entries={[
            { id: "aiProfiles", label: "Profils IA", active: page === "aiProfiles", onSelect: () => choose("aiProfiles") },
            { id: "devices", label: "Appareils", active: page === "devices", onSelect: () => choose("devices") },
            {
              id: "deployment",
              label: "Déploiement",
              active: false,
              disabled: true,
              secondaryLabel: "Desktop uniquement",
              hint: "Desktop uniquement",
            },
          ]}
        />
      )}
    </div>
  );
}
