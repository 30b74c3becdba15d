import { useEffect, useRef, useState } from "react";
import type { DeviceDto, PairingCodeDto } from "../gateways/records";
import { systemClock, type Clock } from "../settings/clock";
import { Button } from "../widgets/Button";
import { ConfirmDialog } from "../widgets/ConfirmDialog";
import { cx } from "../widgets/cx";
import { layers } from "../widgets/layers";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { NAME_LIMIT, cleanDeviceName, codeGroups, countdownText, lastSeenText, pairedText } from "./deviceTexts";
import { useDevices, type DevicesVm } from "./useDevices";

export const COUNTDOWN_TICK_MS = 1000;
export const COPIED_MS = 2000;

type Confirming = { kind: "one"; device: DeviceDto } | { kind: "all" } | null;

export function DevicesScreen({ onSessionEnded, clock = systemClock }: { onSessionEnded?: () => void; clock?: Clock }) {
  const vm = useDevices(clock);
  const [confirming, setConfirming] = useState<Confirming>(null);
  const endedRef = useRef(onSessionEnded);
  endedRef.current = onSessionEnded;
  useEffect(() => {
    if (vm.sessionEnded) endedRef.current?.();
  }, [vm.sessionEnded]);

  return (
    <section data-testid="devices-screen" aria-label="Appareils" className="flex flex-col gap-3">
      <div className="flex items-start justify-between gap-2">
        <div>
          <h2 className="text-base font-semibold">Appareils</h2>
          <p className="text-sm text-muted">Les appareils autorisés à accéder à cette instance Kavo.</p>
        </div>
        <Button variant="primary" loading={vm.generating} onClick={() => void vm.generateCode()}>
          Appairer
        </Button>
      </div>
      {vm.code && <PairingCodePanel code={vm.code} clock={clock} onDismiss={vm.dismissCode} onRegenerate={() => void vm.generateCode()} />}
      {vm.error && (
        <div role="alert">
          <Panel className="border-danger/60 text-sm text-danger">{vm.error}</Panel>
        </div>
      )}
      {vm.devices === null ? (
        <p className="flex items-center text-sm text-muted">
          <Spinner size={12} /> Chargement des appareils…
        </p>
      ) : vm.devices.length === 0 ? (
        <p className="text-sm text-muted">Aucun appareil appairé.</p>
      ) : (
        <ul data-testid="device-list" className="flex flex-col gap-1">
          {vm.devices.map((d) => (
            <DeviceRow key={d.deviceId} device={d} vm={vm} clock={clock} fresh={vm.freshDeviceIds.includes(d.deviceId)} onRevoke={() => setConfirming({ kind: "one", device: d })} />
          ))}
        </ul>
      )}
      {vm.devices && vm.devices.length > 0 && (
        <div>
          <Button size="sm" variant="ghost" onClick={() => setConfirming({ kind: "all" })}>
            Révoquer tous les appareils
          </Button>
        </div>
      )}
      {confirming?.kind === "one" && (
        <ConfirmDialog
          title="Révoquer cet appareil ?"
          body={
            confirming.device.isCurrentDevice
              ? "Il devra être appairé à nouveau pour accéder à Kavo. Vous serez déconnecté immédiatement."
              : "Il devra être appairé à nouveau pour accéder à Kavo."
          }
          confirmLabel="Révoquer"
          busy={vm.busy}
          onConfirm={() => {
            const d = confirming.device;
            setConfirming(null);
            void vm.revoke(d);
          }}
          onCancel={() => setConfirming(null)}
        />
      )}
      {confirming?.kind === "all" && (
        <ConfirmDialog
          title="Révoquer tous les appareils ?"
          body="Tous les appareils, y compris celui-ci, devront être appairés à nouveau. Vous serez déconnecté immédiatement."
          confirmLabel="Tout révoquer"
          danger
          busy={vm.busy}
          onConfirm={() => {
            setConfirming(null);
            void vm.revokeAll();
          }}
          onCancel={() => setConfirming(null)}
        />
      )}
    </section>
  );
}

export function PairingCodePanel({
  code,
  clock = systemClock,
  onDismiss,
  onRegenerate,
}: {
  code: PairingCodePanelCode;
  clock?: Clock;
  onDismiss: () => void;
  onRegenerate: () => void;
}) {
  const [now, setNow] = useState(() => clock.now());
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<unknown>(null);
  useEffect(() => {
    setNow(clock.now());
    const timer = clock.setInterval(() => setNow(clock.now()), COUNTDOWN_TICK_MS);
    return () => clock.clearInterval(timer);
  }, [clock, code]);
  useEffect(() => {
    setCopied(false);
    clock.clearTimeout(copiedTimer.current);
  }, [code.code, clock]);
  useEffect(() => () => clock.clearTimeout(copiedTimer.current), [clock]);
  const left = countdownText(code.expiresAtMs, now);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code.code);
    } catch {
      return;
    }
    setCopied(true);
    clock.clearTimeout(copiedTimer.current);
    copiedTimer.current = clock.setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <div data-testid="pairing-code-panel">
      <Panel>
        {left === null ? (
          <div className="flex items-center gap-2">
            <p className="text-sm">Ce code a expiré.</p>
            <Button size="sm" onClick={onRegenerate}>
              Générer un nouveau code
            </Button>
          </div>
        ) : (
          <div className="flex flex-col gap-2">
            <p className="text-sm text-muted">Saisissez ce code sur le nouvel appareil.</p>
            <div data-testid="pairing-code-value" aria-label={code.code} role="img" className="flex gap-3 font-mono text-3xl tracking-[0.3em]">
              {codeGroups(code.code).map((group, i) => (
                <span key={i} aria-hidden="true">
                  {group}
                </span>
              ))}
            </div>
            <div className="flex items-center gap-2">
              <Button size="sm" variant="ghost" onClick={() => void copy()}>
                {copied ? "Copié" : "Copier"}
              </Button>
              <span data-testid="pairing-code-countdown" className="text-xs text-muted">
                {left}
              </span>
              <span className="flex-1" />
              <Button size="sm" variant="ghost" onClick={onDismiss}>
                Fermer
              </Button>
            </div>
          </div>
        )}
      </Panel>
    </div>
  );
}

type PairingCodePanelCode = Pick<PairingCodeDto, "code" | "expiresAtMs">;

function DeviceRow({ device, vm, fresh, clock, onRevoke }: { device: DeviceDto; vm: DevicesVm; fresh: boolean; clock: Clock; onRevoke: () => void }) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (event: MouseEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [menuOpen]);
  const now = clock.now();

  const submit = async () => {
    if (renaming === null) return;
    const name = cleanDeviceName(renaming);
    if (name === "") return;
    // A refused rename keeps the form and the typed name, with the error above.
    if (await vm.rename(device.deviceId, name)) setRenaming(null);
  };

  return (
    <li data-testid="device-row" data-fresh={fresh || undefined} className={cx("rounded-md border border-border p-2", fresh && "bg-success/15")}>
      {renaming !== null ? (
        <form
          className="flex items-center gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <label className="sr-only" htmlFor={`rename-${device.deviceId}`}>
            Nom de l'appareil
          </label>
          <input
            id={`rename-${device.deviceId}`}
            autoFocus
            maxLength={NAME_LIMIT}
            value={renaming}
            onChange={(e) => setRenaming(Array.from(e.target.value).slice(0, NAME_LIMIT).join(""))}
            onKeyDown={(e) => {
              if (e.key === "Escape") setRenaming(null);
            }}
            className="h-8 flex-1 rounded border border-border bg-raised px-2 text-sm"
          />
          <Button size="sm" type="submit" variant="primary" disabled={renaming.trim() === "" || vm.busy}>
            Renommer
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setRenaming(null)}>
            Annuler
          </Button>
        </form>
      ) : (
        <div className="flex items-center gap-2">
          <div className="min-w-0 flex-1">
            <div className="flex items-center gap-2">
              <span className="truncate text-sm font-medium">{device.name}</span>
              {device.isCurrentDevice && <span className="rounded bg-raised px-1 text-xs text-primary">Cet appareil</span>}
            </div>
            <div className="text-xs text-muted">{lastSeenText(device.lastSeenAtMs, now)}</div>
            <div className="text-[11px] text-faint">{pairedText(device.pairedAtMs, now)}</div>
          </div>
          <div ref={menuRef} className="relative">
            <Button size="sm" variant="ghost" aria-haspopup="menu" aria-expanded={menuOpen} aria-label={`Actions pour ${device.name}`} onClick={() => setMenuOpen((o) => !o)}>
              ⋯
            </Button>
            {menuOpen && (
              <div role="menu" className="absolute right-0 mt-1 flex min-w-32 flex-col rounded-md border border-border bg-raised p-1" style={{ zIndex: layers.menuDropdown }}>
                <button
                  role="menuitem"
                  type="button"
                  className="rounded px-2 py-1 text-left text-sm hover:bg-surface"
                  onClick={() => {
                    setMenuOpen(false);
                    setRenaming(device.name);
                  }}
                >
                  Renommer
                </button>
                <button
                  role="menuitem"
                  type="button"
                  className="rounded px-2 py-1 text-left text-sm text-danger hover:bg-surface"
                  onClick={() => {
                    setMenuOpen(false);
                    onRevoke();
                  }}
                >
                  Révoquer
                </button>
              </div>
            )}
          </div>
        </div>
      )}
    </li>
  );
}
