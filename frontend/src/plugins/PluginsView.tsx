import { useState } from "react";
import type { PluginAdminDto, PluginLifecycleState } from "../gateways/records";
import { Button } from "../widgets/Button";
import { ConfirmDialog } from "../widgets/ConfirmDialog";
import { cx } from "../widgets/cx";
import { Panel } from "../widgets/Panel";
import { isInstallable, reviewSummary, usePluginAdmin, type PackageReview, type SourceKind } from "./usePluginAdmin";

export const STATE_LABELS: Record<PluginLifecycleState, string> = {
  enabled: "Activé",
  disabled: "Désactivé",
  "pending-enable": "Activation en attente",
  "pending-disable": "Désactivation en attente",
  "pending-uninstall": "Désinstallation en attente",
  invalid: "Invalide",
};

type Pending = { sourceKind: SourceKind; path: string; review: PackageReview } | null;
type Confirming = { kind: "disable" | "uninstall"; plugin: PluginAdminDto } | null;

export function PluginsView() {
  const vm = usePluginAdmin();
  const [localError, setLocalError] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending>(null);
  const [confirming, setConfirming] = useState<Confirming>(null);

  const startInstall = async (sourceKind: SourceKind) => {
    setLocalError(null);
    const path = await vm.pick(sourceKind);
    if (!path) return;
    const review = await vm.review(sourceKind, path);
    if (!review) setLocalError("La revue du paquet a échoué.");
    else setPending({ sourceKind, path, review });
  };

  const confirmInstall = async () => {
    if (!pending) return;
    if (!isInstallable(pending.review)) {
      setPending(null);
      return;
    }
    if (await vm.install(pending.sourceKind, pending.path)) setPending(null);
  };

  const shownError = vm.error ?? localError;
  return (
    <section aria-label="plugins" className="flex flex-col gap-3">
      <header className="flex items-center gap-2">
        <h2 className="flex-1 text-base font-semibold">Plugins</h2>
        <Button size="sm" disabled={vm.busy} onClick={() => void startInstall("archive")}>
          Installer depuis une archive…
        </Button>
        <Button size="sm" disabled={vm.busy} onClick={() => void startInstall("directory")}>
          Installer depuis un dossier…
        </Button>
      </header>
      {shownError && (
        <p role="alert" className="text-sm text-danger">
          {shownError}
        </p>
      )}
      {vm.plugins.length === 0 ? (
        <Panel>
          <p className="text-sm text-muted">Aucun plugin installé.</p>
        </Panel>
      ) : (
        vm.plugins.map((p) => (
          <div key={p.id} data-testid="plugin-row">
            <Panel>
              <div className="flex flex-col gap-1 text-sm">
                <div className="flex flex-wrap items-center gap-2">
                  <strong>{p.displayName}</strong>
                  <span className="text-muted">{`v${p.version}`}</span>
                  {p.publisher && <span className="text-muted">{`· ${p.publisher}`}</span>}
                  <span className="rounded bg-raised px-1 text-xs">full-trust</span>
                </div>
                <div className="flex flex-wrap items-center gap-2 text-xs">
                  <span aria-label="plugin state" className={cx(p.lifecycleState === "invalid" ? "text-danger" : "text-muted")}>
                    {STATE_LABELS[p.lifecycleState] ?? p.lifecycleState}
                  </span>
                  {p.restartRequired && <span className="text-warning">Redémarrage requis</span>}
                  {p.sourceLabel && <span className="text-faint">{`· ${p.sourceLabel}`}</span>}
                </div>
                {p.error && (
                  <p role="alert" className="text-xs text-danger">
                    {p.error}
                  </p>
                )}
                <div className="mt-1 flex gap-2">
                  {p.enabled ? (
                    <Button size="sm" disabled={vm.busy} onClick={() => setConfirming({ kind: "disable", plugin: p })}>
                      Désactiver
                    </Button>
                  ) : (
                    <Button size="sm" disabled={vm.busy} onClick={() => void vm.setEnabled(p.id, true)}>
                      Activer
                    </Button>
                  )}
                  <Button size="sm" variant="ghost" disabled={vm.busy} onClick={() => void vm.openFolder(p.id)}>
                    Ouvrir le dossier
                  </Button>
                  <Button size="sm" variant="danger" disabled={vm.busy} onClick={() => setConfirming({ kind: "uninstall", plugin: p })}>
                    Désinstaller
                  </Button>
                </div>
              </div>
            </Panel>
          </div>
        ))
      )}
      {pending && (
        <ConfirmDialog
          title={`Installer "${pending.review.displayName}" ?`}
          body={reviewSummary(pending.review).join("\n")}
          confirmLabel={isInstallable(pending.review) ? "Installer" : "Corriger avant d'installer"}
          danger={!isInstallable(pending.review)}
          busy={vm.busy}
          onConfirm={() => void confirmInstall()}
          onCancel={() => setPending(null)}
        />
      )}
      {confirming && (
        <ConfirmDialog
          title={`${confirming.kind === "disable" ? "Désactiver" : "Désinstaller"} "${confirming.plugin.displayName}" ?`}
          body={
            confirming.kind === "disable"
              ? "Ses contributions seront masquées immédiatement ; un redémarrage sera peut-être nécessaire pour purger complètement le plugin."
              : "Le plugin, ses fichiers et ses contributions seront supprimés après redémarrage."
          }
          confirmLabel={confirming.kind === "disable" ? "Désactiver" : "Désinstaller"}
          danger={confirming.kind === "uninstall"}
          busy={vm.busy}
          onConfirm={() => {
            const c = confirming;
            const done = c.kind === "disable" ? vm.setEnabled(c.plugin.id, false) : vm.uninstall(c.plugin.id);
            void done.then(() => setConfirming(null));
          }}
          onCancel={() => setConfirming(null)}
        />
      )}
    </section>
  );
}
