import { useEffect, useRef, useState } from "react";
import { CopyButton } from "../settings/CopyButton";
import { systemClock, type Clock } from "../settings/clock";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { Field } from "../widgets/Field";
import { Panel } from "../widgets/Panel";
import { TextInput } from "../widgets/TextInput";
import { splitProxies, useServerExposure, type ExposureMode } from "./useServerExposure";

export const MODES: { mode: ExposureMode; title: string; description: string }[] = [
  {
    mode: "localOnly",
    title: "Cet ordinateur uniquement",
    description: "Pour utiliser Kavo uniquement sur cet ordinateur. Les appareils distants ne peuvent pas se connecter.",
  },
  {
    mode: "remoteProxyLocal",
    title: "Accès distant, proxy sur cet ordinateur",
    description: "À utiliser quand le proxy HTTPS tourne sur la même machine qu'Kavo Desktop.",
  },
  {
    mode: "remoteProxyOtherMachine",
    title: "Accès distant, proxy sur une autre machine",
    description: "À utiliser quand le proxy HTTPS tourne sur une autre machine. Kavo n'acceptera que le trafic provenant de ce proxy.",
  },
];

export const STATE_LABELS = { stopped: "Arrêté", starting: "Démarrage…", running: "En cours d'exécution", stopping: "Arrêt…", failed: "Échec" } as const;

const EXAMPLE_ORIGIN = "https://kavo.example.com";

export function DeploymentPanel({ clock = systemClock }: { clock?: Clock }) {
  const vm = useServerExposure(clock);
  const portRef = useRef<HTMLInputElement>(null);
  const settings = vm.settings;
  // The typed proxy text stays as typed (separators included); the settings hold its split.
  const [proxyText, setProxyText] = useState("");
  const joined = settings?.trustedProxies.join(", ") ?? "";
  useEffect(() => {
    if (splitProxies(proxyText).join(", ") !== joined) setProxyText(joined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [joined]);

  if (!settings)
    return (
      <section aria-label="deployment settings">
        <Panel title="Déploiement">
          <p className="text-sm text-muted">Chargement…</p>
          {vm.actionError && (
            <p role="alert" className="mt-2 text-sm text-danger">
              {vm.actionError}
            </p>
          )}
        </Panel>
      </section>
    );

  const { status } = vm;
  const running = status.state === "running" || status.state === "stopping";
  const moving = status.state === "starting" || status.state === "stopping";
  const portInUse = status.state === "failed" && status.error?.code === "PORT_IN_USE";
  return (
    <section aria-label="deployment settings" className="flex flex-col gap-3">
      <Panel
        title="Serveur"
        actions={
          <Button size="sm" variant={running ? "secondary" : "primary"} disabled={vm.busy || moving} onClick={() => void (running ? vm.stop() : vm.start())}>
            {running ? "Arrêter" : "Démarrer"}
          </Button>
        }
      >
        <div className="flex flex-col gap-2 text-sm">
          <div className="flex items-center gap-2">
            <span
              aria-hidden="true"
              className={cx("inline-block h-2 w-2 rounded-full", status.state === "running" ? "bg-success" : status.state === "failed" ? "bg-danger" : "bg-faint")}
            />
            <span data-testid="server-state">{STATE_LABELS[status.state]}</span>
          </div>
          {status.localUrl && (
            <p>
              URL locale : <code>{status.localUrl}</code>
            </p>
          )}
          {status.publicUrl && <p>URL publique : {status.publicUrl}</p>}
          {status.state === "failed" && status.error &&
            (portInUse ? (
              <div className="flex flex-col gap-2">
                <p role="alert" className="text-danger">
                  {`Le serveur n'a pas démarré automatiquement. ${status.error.message}`}
                </p>
                <div className="flex gap-2">
                  <Button
                    size="sm"
                    onClick={() => {
                      portRef.current?.scrollIntoView?.({ behavior: "smooth", block: "center" });
                      portRef.current?.focus();
                    }}
                  >
                    Modifier le port
                  </Button>
                  <Button size="sm" variant="primary" disabled={vm.busy} onClick={() => void vm.start()}>
                    Réessayer
                  </Button>
                </div>
              </div>
            ) : (
              <p role="alert" className="text-danger">
                {status.error.message}
              </p>
            ))}
          {vm.actionError && (
            <p role="alert" className="text-danger">
              {vm.actionError}
            </p>
          )}
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={settings.autoStart} disabled={vm.autoStartBusy} onChange={(e) => void vm.setAutoStart(e.target.checked)} />
            Démarrer le serveur au lancement d'Kavo
          </label>
          <p className="text-xs text-faint">Kavo utilisera les réglages réseau enregistrés ci-dessous au prochain démarrage de l'application desktop.</p>
        </div>
      </Panel>
      <Panel title="Accès réseau">
        <div className="flex flex-col gap-3">
          <div role="radiogroup" aria-label="mode d'accès réseau" className="flex flex-col gap-2">
            {MODES.map((m) => {
              const chosen = settings.mode === m.mode;
              return (
                <label key={m.mode} className={cx("flex cursor-pointer gap-2 rounded-md border p-2", chosen ? "border-border-strong bg-raised" : "border-border")}>
                  <input type="radio" name="exposure-mode" checked={chosen} onChange={() => vm.setMode(m.mode)} />
                  <span className="flex flex-col">
                    <strong className="text-sm">{m.title}</strong>
                    <span className="text-xs text-muted">{m.description}</span>
                  </span>
                </label>
              );
            })}
          </div>
          <Field label="Port">
            {({ id }) => (
              <TextInput ref={portRef} id={id} type="number" value={settings.port === 0 ? "" : String(settings.port)} onChange={(e) => vm.setPort(e.target.value)} />
            )}
          </Field>
          {settings.mode !== "localOnly" && (
            <Field label="Origine publique" hint={`Par exemple ${EXAMPLE_ORIGIN}`}>
              {({ id, describedBy }) => (
                <TextInput id={id} aria-describedby={describedBy} placeholder={EXAMPLE_ORIGIN} value={settings.publicOrigin ?? ""} onChange={(e) => vm.setPublicOrigin(e.target.value)} />
              )}
            </Field>
          )}
          {settings.mode === "remoteProxyOtherMachine" && (
            <>
              <Field label="Adresse LAN d'écoute" hint="L'adresse de cette machine à laquelle le proxy se connectera.">
                {({ id, describedBy }) =>
                  vm.candidateLanAddresses.length > 0 ? (
                    <select id={id} aria-describedby={describedBy} value={settings.lanBindAddress ?? ""} onChange={(e) => vm.setLanBindAddress(e.target.value)} className="h-9 rounded-md border border-border bg-raised px-2 text-sm">
                      <option value="">Sélectionner une adresse…</option>
                      {vm.candidateLanAddresses.map((a) => (
                        <option key={a} value={a}>
                          {a}
                        </option>
                      ))}
                    </select>
                  ) : (
                    <TextInput id={id} aria-describedby={describedBy} placeholder="192.168.1.42" value={settings.lanBindAddress ?? ""} onChange={(e) => vm.setLanBindAddress(e.target.value)} />
                  )
                }
              </Field>
              <Field label="IP/CIDR du proxy autorisé" hint="Ce n'est pas l'adresse d'écoute d'Kavo. C'est la machine autorisée à contacter Kavo.">
                {({ id, describedBy }) => (
                  <TextInput
                    id={id}
                    aria-describedby={describedBy}
                    placeholder="203.0.113.7 or 203.0.113.0/24"
                    value={proxyText}
                    onChange={(e) => {
                      setProxyText(e.target.value);
                      vm.setTrustedProxies(e.target.value);
                    }}
                  />
                )}
              </Field>
              <p className="text-xs text-warning">Si votre proxy n'est pas sur cet ordinateur, choisissez ce mode. Sinon, le proxy peut expirer sans erreur Kavo.</p>
            </>
          )}
          {vm.warnings.map((w, i) => (
            <p key={`${w.code}-${i}`} className="text-xs text-warning">
              {w.message}
            </p>
          ))}
          {vm.validationError && (
            <p role="alert" className="text-sm text-danger">
              {vm.validationError}
            </p>
          )}
        </div>
      </Panel>
      {settings.mode !== "localOnly" && (
        <Panel title="Configuration du proxy">
          {vm.upstreamUrl ? (
            <div className="flex flex-col gap-2 text-sm">
              <p>Faites pointer votre proxy inverse HTTPS vers cet upstream.</p>
              <div className="flex items-center gap-2">
                <code className="flex-1 rounded bg-raised p-2 font-mono text-xs">{vm.upstreamUrl}</code>
                <CopyButton value={vm.upstreamUrl} label="copier l'URL upstream" clock={clock} />
              </div>
            </div>
          ) : (
            <p className="text-sm text-muted">Complétez les paramètres ci-dessus pour obtenir l'URL upstream.</p>
          )}
        </Panel>
      )}
      <Panel title="Appairage">
        <p className="text-sm text-muted">
          L'appairage est géré dans <span className="text-content">Paramètres → Appareils</span>, où vous pouvez générer un code et révoquer des appareils.
        </p>
      </Panel>
    </section>
  );
}
