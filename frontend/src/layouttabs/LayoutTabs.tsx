import { useEffect, useRef, useState } from "react";
import type { LayoutKind, LayoutSummaryDto } from "../gateways/records";
import { PluginLayoutChoices } from "../plugins/PluginLayoutCell";
import { cx } from "../widgets/cx";
import { layers } from "../widgets/layers";
import { useLayouts } from "./useLayouts";

export function LayoutTabs({
  projectId,
  onActiveLayoutChange,
}: {
  projectId: string;
  onActiveLayoutChange?: (layout: LayoutSummaryDto) => void;
}) {
  const { layouts, activeId, error, setActive, create, rename, deleteLayout } = useLayouts(projectId);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const report = useRef(onActiveLayoutChange);
  report.current = onActiveLayoutChange;

  useEffect(() => {
    const active = layouts.find((l) => l.id === activeId);
    if (active) report.current?.(active);
  }, [activeId, layouts]);

  const commit = () => {
    if (!editing) return;
    const name = editing.text.trim();
    setEditing(null);
    if (name) void rename(editing.id, name);
  };

  const createOfKind = async (kind: LayoutKind) => {
    setMenuOpen(false);
    const answer = window.prompt("New layout name:", kind === "gitGraph" ? "Git Graph" : "Layout");
    const name = answer?.trim();
    if (!name) return;
    const id = await create(name, kind);
    if (id) await setActive(id);
  };

  if (layouts.length === 0) return null;
  const alone = layouts.length === 1;
  return (
    <div className="flex items-center gap-1 border-b border-border px-2 py-1">
      <div role="tablist" className="flex items-center gap-1">
        {layouts.map((l) => (
          <div key={l.id} className="flex items-center">
            {editing?.id === l.id ? (
              <input
                autoFocus
                aria-label={`rename layout ${l.name}`}
                value={editing.text}
                onChange={(e) => setEditing({ id: l.id, text: e.target.value })}
                onBlur={commit}
                onKeyDown={(e) => {
                  if (e.key === "Enter") commit();
                  if (e.key === "Escape") setEditing(null);
                }}
                className="h-6 w-28 rounded border border-border bg-raised px-1 text-xs"
              />
            ) : (
              <button
                type="button"
                role="tab"
                aria-selected={l.id === activeId}
                onClick={() => void setActive(l.id)}
                onDoubleClick={() => setEditing({ id: l.id, text: l.name })}
                className={cx("h-6 rounded px-2 text-xs", l.id === activeId ? "bg-raised font-bold" : "text-muted")}
              >
                {l.kind === "gitGraph" && (
                  <span title="Git Graph" aria-label="git graph layout" className="mr-1">
                    ⎇
                  </span>
                )}
                {l.name}
              </button>
            )}
            <button
              type="button"
              aria-label={`delete layout ${l.name}`}
              disabled={alone}
              onClick={() => {
                if (!alone) void deleteLayout(l.id);
              }}
              className={cx("h-6 w-5 text-xs text-muted", alone && "opacity-40")}
            >
              ×
            </button>
          </div>
        ))}
      </div>
      <div className="relative">
        <button type="button" aria-label="create layout" onClick={() => setMenuOpen((o) => !o)} className="h-6 w-6 rounded text-sm text-muted hover:bg-raised">
          +
        </button>
        {menuOpen && (
          <div role="menu" style={{ zIndex: layers.menuDropdown }} className="absolute top-full left-0 mt-1 min-w-[12rem] rounded-md border border-border bg-surface py-1">
            <button type="button" role="menuitem" aria-label="create terminal layout" className="w-full px-3 py-1.5 text-left text-sm hover:bg-raised" onClick={() => void createOfKind("terminal")}>
              Terminal
            </button>
            <button type="button" role="menuitem" aria-label="create git graph layout" className="w-full px-3 py-1.5 text-left text-sm hover:bg-raised" onClick={() => void createOfKind("gitGraph")}>
              ⎇ Git graph
            </button>
            <PluginLayoutChoices
              onSelect={(choice) => {
                setMenuOpen(false);
                setNotice(
                  `« ${choice.layout.label} » (${choice.pluginDisplayName}) : la création de layouts plugins nécessite une extension backend pas encore livrée.`,
                );
              }}
            />
          </div>
        )}
      </div>
      {(error ?? notice) && (
        <span role="alert" className="ml-2 text-xs text-danger">
          {error ?? notice}
        </span>
      )}
    </div>
  );
}
