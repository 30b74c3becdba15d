import { useEffect, useMemo, useRef, useState } from "react";
import { ConversationView } from "../conversation/ConversationView";
import { useGateways } from "../gateways/DIProvider";
import { useSubscription } from "../gateways/subscription";
import type { DetachablePanel } from "../gateways/records";
import { LayoutGrid } from "../layout/LayoutGrid";
import { LayoutTabs } from "../layouttabs/LayoutTabs";
import { usePluginMenus } from "../plugins/PluginRuntimeProvider";
import { ProjectTabBar } from "../projects/ProjectTabBar";
import { useProjectTabs } from "../projects/useProjectTabs";
import { cx } from "../widgets/cx";
import { Dock } from "../widgets/Dock";
import { MenuBar, type Menu } from "../widgets/MenuBar";
import { Modal } from "../widgets/Modal";
import { BackgroundTaskToasts, useTaskToasts } from "./BackgroundTaskToast";
import { SandboxNotices, useSandboxNotices } from "./SandboxNotices";
import { PanelRouter } from "./PanelRouter";
import {
  closeFloating,
  closePanel,
  markOpenWindows,
  PANELS,
  panelTitle,
  placementKey,
  setPlacement,
  windowClosed,
  type PanelName,
  type Placement,
  type Placements,
} from "./panels";
import { GitGraphView } from "../git/GitGraphView";
import { SETTINGS_SECTIONS, SettingsSheet, type SettingsSection } from "../settings/SettingsSheet";
import { ProjectsPane } from "./ProjectsPane";

export type { SettingsSection } from "../settings/SettingsSheet";

const MENU_ORDER: PanelName[] = ["context", "work", "tickets", "agents", "templates", "skills", "permissions", "memory", "git", "projects"];
const SETTINGS = SETTINGS_SECTIONS;
const PLACEMENTS: { id: string; label: string; value: Placement | null }[] = [
  { id: "closed", label: "Fermé", value: null },
  { id: "floating", label: "Flottant", value: "floating" },
  { id: "dock-left", label: "Ancré à gauche", value: { dock: "left" } },
  { id: "dock-right", label: "Ancré à droite", value: { dock: "right" } },
  { id: "detached", label: "Fenêtre détachée", value: "detached" },
];

export function MainShell() {
  const gateways = useGateways();
  const { window: windows, focusedProject, git } = gateways;
  const tabs = useProjectTabs();
  const [placements, setPlacements] = useState<Placements>({});
  const [widths, setWidths] = useState({ left: 340, right: 340 });
  const [settings, setSettings] = useState<SettingsSection | null>(null);
  // `mount` counts the layouts shown since the project opened: the grid is
  // mounted anew for another layout, not when the tabs first name the one it
  // already shows (its cells would give up the shells they just opened).
  const [activeLayout, setActiveLayout] = useState<{ id: string; kind: string; mount: number } | null>(null);
  const [conversation, setConversation] = useState<string | null>(null);
  const [gitRepository, setGitRepository] = useState(false);
  const { toasts, remove } = useTaskToasts();
  const sandbox = useSandboxNotices();

  const active = tabs.openTabs.find((t) => t.id === tabs.activeTabId) ?? null;
  const activeKey = active ? `${active.id}\u0000${active.name}\u0000${active.root}` : "";

  useEffect(() => {
    windows.listOpenViewWindows().then(
      (list) => setPlacements((map) => markOpenWindows(map, list)),
      () => {},
    );
  }, [windows]);
  useSubscription(() => windows.onViewWindowClosed(({ panel }) => setPlacements((map) => windowClosed(map, panel))), [windows]);

  useEffect(() => {
    void focusedProject.setFocusedProject(active ? { id: active.id, name: active.name, root: active.root } : null).catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeKey, focusedProject]);

  const activeId = active?.id ?? null;
  const gitAsked = useRef(0);
  useEffect(() => {
    setActiveLayout(null);
    setConversation(null);
    const ask = ++gitAsked.current;
    if (!activeId) {
      setGitRepository(false);
      return;
    }
    git.branches(activeId).then(
      () => ask === gitAsked.current && setGitRepository(true),
      () => ask === gitAsked.current && setGitRepository(false),
    );
  }, [activeId, git]);

  const place = (panel: PanelName, placement: Placement | null) => {
    if (placement === null) setPlacements((map) => closePanel(map, panel));
    else if (placement === "detached") {
      if (!activeId || panel === "projects") return;
      windows.openViewWindow(panel as DetachablePanel).then(
        () => setPlacements((map) => setPlacement(map, panel, "detached")),
        () => {},
      );
    } else setPlacements((map) => setPlacement(map, panel, placement));
  };

  const openSettings = (section: SettingsSection | null) => {
    setSettings(section);
    if (section) setPlacements(closeFloating);
  };
  const openConversation = (id: string) => {
    setConversation(id);
    setPlacements(closeFloating);
  };

  const { topLevelMenus, itemsFor } = usePluginMenus({
    projectOpen: active !== null,
    gitRepository,
    agentSelected: false,
    terminalFocused: false,
    layoutCellFocused: false,
  });

  const menus: Menu[] = useMemo(
    () => [
      {
        id: "panels",
        label: "Panneaux",
        items: [
          ...MENU_ORDER.map((name) => ({
            id: name,
            label: panelTitle(name),
            active: placements[name] !== undefined,
            submenu: PLACEMENTS.filter((p) => name !== "projects" || p.id !== "detached").map((p) => ({
              id: p.id,
              label: p.label,
              active: placementKey(placements[name]) === p.id,
              disabled: p.id === "detached" && !activeId,
              onSelect: () => place(name, p.value),
            })),
          })),
          ...itemsFor("panels"),
        ],
      },
      ...topLevelMenus,
      {
        id: "settings",
        label: "Paramètres",
        items: [
          ...SETTINGS.map((s) => ({ id: s.id, label: s.label, active: settings === s.id, onSelect: () => openSettings(s.id) })),
          ...itemsFor("settings"),
        ],
      },
    ],
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [placements, activeId, settings, topLevelMenus, itemsFor],
  );

  const content = (name: PanelName) =>
    name === "projects" ? (
      <ProjectsPane tabs={tabs} />
    ) : active ? (
      <PanelRouter panel={name} projectId={active.id} projectRoot={active.root} onOpenConversation={openConversation} />
    ) : (
      <p className="text-sm text-muted">Open a project to use this panel.</p>
    );

  const controls = (name: PanelName) => <PanelPlacementControls panel={name} placement={placements[name]} projectActive={!!activeId} onPlace={(p) => place(name, p)} />;

  const docked = (side: "left" | "right") =>
    PANELS.filter((p) => {
      const at = placements[p.name];
      return typeof at === "object" && at.dock === side;
    });

  const dock = (side: "left" | "right") => {
    const list = docked(side);
    if (list.length === 0) return null;
    return (
      <Dock side={side} width={widths[side]} onResize={(w) => setWidths((x) => ({ ...x, [side]: w }))} label={`${side} dock`}>
        {list.map((p) => (
          <section key={p.name} aria-label={`${p.title} panel`} className="flex flex-col border-b border-border">
            <header className="flex items-center justify-between px-2 py-1">
              <h2 className="text-sm font-semibold">{p.title}</h2>
              {controls(p.name)}
            </header>
            <div className="overflow-auto p-2">{content(p.name)}</div>
          </section>
        ))}
      </Dock>
    );
  };

  const floating = PANELS.find((p) => placements[p.name] === "floating");
  const layoutKey = `${activeId}:${activeLayout?.mount ?? 0}`;

  let centre;
  if (settings)
    centre = <SettingsSheet section={settings} onSection={setSettings} onClose={() => setSettings(null)} />;
  else if (active && conversation)
    centre = <ConversationView key={`${active.id}:${conversation}`} projectId={active.id} conversationId={conversation} onClose={() => setConversation(null)} />;
  else if (active)
    centre = (
      <div className="flex h-full flex-col">
        <LayoutTabs
          key={active.id}
          projectId={active.id}
          onActiveLayoutChange={(l) =>
            setActiveLayout((shown) => ({
              id: l.id,
              kind: l.kind,
              mount: shown === null || shown.id === l.id ? (shown?.mount ?? 0) : shown.mount + 1,
            }))
          }
        />
        <div key={layoutKey} className="relative min-h-0 flex-1">
          {(activeLayout?.kind ?? "terminal") === "gitGraph" ? (
            <GitGraphView projectId={active.id} />
          ) : (
            <LayoutGrid
              projectId={active.id}
              cwd={active.root}
              layoutId={activeLayout?.id ?? null}
              onOpenConversation={openConversation}
              onOpenPluginsSettings={() => openSettings("plugins")}
            />
          )}
        </div>
      </div>
    );
  else
    centre = (
      <div className="mx-auto w-full max-w-[36rem] p-4">
        {placements.projects === undefined ? <ProjectsPane tabs={tabs} /> : <p className="text-sm text-muted">Select or create a project to get started.</p>}
      </div>
    );

  return (
    <div data-testid="main-shell" className="flex min-h-0 flex-1 flex-col">
      {tabs.error && (
        <div role="alert" className="bg-danger/15 px-3 py-1 text-sm text-danger">
          {tabs.error}
        </div>
      )}
      <ProjectTabBar
        items={tabs.openTabs.map((t) => ({ id: t.id, label: t.name }))}
        activeId={tabs.activeTabId}
        onSelect={tabs.activateTab}
        onClose={(id) => void tabs.closeTab(id)}
        projectsPanelOpen={placements.projects !== undefined}
        onOpenProjectsPanel={() => {
          setSettings(null);
          place("projects", "floating");
        }}
      />
      <div className="border-b border-border px-2 py-0.5">
        <MenuBar menus={menus} />
      </div>
      <div className="flex min-h-0 flex-1">
        {dock("left")}
        <main className="relative min-w-0 flex-1">{centre}</main>
        {dock("right")}
      </div>
      {floating && (
        <Modal open title={floating.title} size={floating.size} onClose={() => place(floating.name, null)}>
          <div className="mb-2 flex justify-end">{controls(floating.name)}</div>
          {content(floating.name)}
        </Modal>
      )}
      <BackgroundTaskToasts
        toasts={toasts}
        onOpen={(toast) => {
          if (tabs.openTabs.some((t) => t.id === toast.projectId)) tabs.activateTab(toast.projectId);
          setSettings(null);
          setConversation(null);
          place("work", "floating");
          remove(toast.id);
        }}
      />
      <SandboxNotices notices={sandbox.notices} onDismiss={sandbox.dismiss} />
    </div>
  );
}

export function PanelPlacementControls({
  panel,
  placement,
  projectActive,
  onPlace,
}: {
  panel: PanelName;
  placement: Placement | undefined;
  projectActive: boolean;
  onPlace: (placement: Placement | null) => void;
}) {
  const title = panelTitle(panel);
  const key = placementKey(placement);
  const buttons: { sign: string; name: string; id: string; value: Placement | null; disabled?: boolean }[] = [
    { sign: "⇤", name: "Ancré à gauche", id: "dock-left", value: { dock: "left" } },
    { sign: "⇥", name: "Ancré à droite", id: "dock-right", value: { dock: "right" } },
    { sign: "□", name: "Flottant", id: "floating", value: "floating" },
    ...(panel === "projects" ? [] : [{ sign: "↗", name: "Fenêtre détachée", id: "detached", value: "detached" as const, disabled: !projectActive }]),
    { sign: "×", name: "Fermé", id: "closed", value: null },
  ];
  return (
    <div className="flex items-center gap-0.5">
      {buttons.map((b) => {
        const pressed = b.id !== "closed" && key === b.id;
        return (
          <button
            key={b.id}
            type="button"
            title={b.name}
            aria-label={`${b.name} — ${title}`}
            aria-pressed={b.id === "closed" ? undefined : pressed}
            disabled={b.disabled}
            onClick={() => onPlace(b.value)}
            className={cx("h-6 w-6 rounded text-xs text-muted disabled:opacity-40", pressed && "bg-raised ring-1 ring-border-strong")}
          >
            {b.sign}
          </button>
        );
      })}
    </div>
  );
}
