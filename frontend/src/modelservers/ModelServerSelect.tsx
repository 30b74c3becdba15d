import type { ModelServerConfigDto } from "../gateways/records";

export function ModelServerSelect({
  servers,
  value,
  onChange,
  ariaLabel = "local model server",
}: {
  servers: Pick<ModelServerConfigDto, "id" | "name" | "servedModelName">[];
  value: string | null | undefined;
  onChange: (serverId: string | null) => void;
  ariaLabel?: string;
}) {
  const unknown = value && !servers.some((s) => s.id === value);
  return (
    <select
      aria-label={ariaLabel}
      value={value ?? ""}
      onChange={(e) => onChange(e.target.value === "" ? null : e.target.value)}
      className="h-8 rounded border border-border bg-raised px-1 text-sm"
    >
      <option value="">None (external endpoint)</option>
      {servers.map((s) => (
        <option key={s.id} value={s.id}>{`${s.name} — ${s.servedModelName}`}</option>
      ))}
      {unknown && <option value={value}>{`${value} (unknown / removed)`}</option>}
    </select>
  );
}
