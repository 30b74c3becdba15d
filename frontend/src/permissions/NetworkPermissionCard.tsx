import { useEffect, useState } from "react";
import type { PermissionEffect, ResolvedSystemPermissionsDto, SystemPermissions } from "../gateways/records";
import { Button } from "../widgets/Button";
import { networkText } from "./permissionModel";

export interface NetworkTiles {
  wanted: string;
  effective: string;
  runtime: string;
  control: string;
  readOnly: boolean;
  notes: { tone: "warning" | "info"; text: string }[];
}

/** What the card shows for a stored, inherited and resolved policy. */
export function networkTiles(
  source: SystemPermissions | null,
  inherited: SystemPermissions | null,
  resolved: ResolvedSystemPermissionsDto | null,
): NetworkTiles {
  const readOnly = resolved?.control.mode === "readOnly";
  const locked = resolved?.runtimeLock.state === "locked";
  const runtimeReadOnly = resolved?.runtimeControl.mode === "readOnly";
  const noRuntime = resolved?.runtimeLock.state === "none" && runtimeReadOnly;
  const wanted = resolved?.wanted ?? source?.network ?? inherited?.network ?? null;
  const effective = resolved?.effective ?? null;
  const notes: NetworkTiles["notes"] = [];
  if (readOnly) notes.push({ tone: "warning", text: resolved?.control.reason || "Cette configuration réseau est en lecture seule." });
  if (!readOnly && noRuntime)
    notes.push({ tone: "info", text: "Aucun runtime actif. La configuration sera appliquée au prochain lancement." });
  if (!readOnly && locked)
    notes.push({
      tone: "warning",
      text: resolved?.runtimeLock.reason || resolved?.runtimeControl.reason || "Le runtime actif expose un état réseau en lecture seule.",
    });
  return {
    wanted: wanted ? networkText(wanted) : "Non configuré",
    effective: effective ? networkText(effective) : "Indisponible",
    runtime: locked
      ? "Runtime verrouillé"
      : noRuntime
        ? "Aucun runtime actif"
        : runtimeReadOnly
          ? "Runtime en lecture seule"
          : "Runtime modifiable",
    control: readOnly ? "Lecture seule" : "Modifiable",
    readOnly,
    notes,
  };
}

function StatusTile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded border border-border bg-raised px-2 py-1" data-testid={`tile-${label.toLowerCase()}`}>
      <div className="text-[10px] uppercase tracking-wide text-faint">{label}</div>
      <div className="text-sm">{value}</div>
    </div>
  );
}

export function NetworkPermissionCard({
  title,
  source,
  inherited,
  resolved,
  busy,
  onSave,
}: {
  title: string;
  source: SystemPermissions | null;
  inherited: SystemPermissions | null;
  resolved: ResolvedSystemPermissionsDto | null;
  busy: boolean;
  onSave: (set: SystemPermissions | null) => void;
}) {
  const stored = source?.network ?? "";
  const [selected, setSelected] = useState<string>(stored);
  useEffect(() => setSelected(stored), [stored]);
  const tiles = networkTiles(source, inherited, resolved);
  const dirty = selected !== stored;
  return (
    <section className="mt-3 rounded-lg border border-border p-3" aria-label={title}>
      <header className="mb-2">
        <h3 className="text-sm font-semibold">{title}</h3>
        <p className="text-xs text-muted">Politique voulue, état effectif et verrou runtime.</p>
      </header>
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
        <StatusTile label="Wanted" value={tiles.wanted} />
        <StatusTile label="Effective" value={tiles.effective} />
        <StatusTile label="Runtime" value={tiles.runtime} />
        <StatusTile label="Control" value={tiles.control} />
      </div>
      {tiles.notes.map((n) => (
        <p key={n.text} className={n.tone === "warning" ? "mt-2 text-xs text-warning" : "mt-2 text-xs text-muted"}>
          {n.text}
        </p>
      ))}
      <label className="mt-2 flex items-center gap-2 text-sm">
        Réseau
        <select
          aria-label={`${title} network`}
          disabled={busy || tiles.readOnly}
          value={selected}
          onChange={(e) => setSelected(e.target.value)}
          className="rounded border border-border bg-raised px-2 py-1"
        >
          <option value="">Non configuré</option>
          <option value="allow">Réseau autorisé</option>
          <option value="deny">Réseau interdit</option>
          <option value="ask">Demande d'autorisation</option>
        </select>
      </label>
      {inherited && !source && (
        <p className="mt-1 text-xs text-muted">{`Hérite du projet : ${networkText(inherited.network)}.`}</p>
      )}
      <div className="mt-2 flex justify-end gap-2">
        <Button size="sm" aria-label="Clear network" disabled={busy || tiles.readOnly || !source} onClick={() => onSave(null)}>
          Clear
        </Button>
        <Button
          size="sm"
          variant="primary"
          aria-label="Save network"
          disabled={busy || tiles.readOnly || !dirty}
          loading={busy && dirty}
          onClick={() => onSave(selected === "" ? null : { network: selected as PermissionEffect })}
        >
          Save
        </Button>
      </div>
    </section>
  );
}
