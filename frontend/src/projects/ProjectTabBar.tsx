import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { TabStrip, type TabItem } from "../widgets/TabStrip";

export function ProjectTabBar({
  items,
  activeId,
  onSelect,
  onClose,
  projectsPanelOpen,
  onOpenProjectsPanel,
  className,
}: {
  items: TabItem[];
  activeId: string | null;
  onSelect: (id: string) => void;
  onClose: (id: string) => void;
  projectsPanelOpen: boolean;
  onOpenProjectsPanel: () => void;
  className?: string;
}) {
  return (
    <div className={cx("flex items-center gap-2 border-b border-border bg-surface px-2 py-1", className)}>
      {items.length === 0 ? (
        <span className="text-sm text-muted">No open tabs.</span>
      ) : (
        <TabStrip items={items} value={activeId} onSelect={onSelect} onClose={onClose} />
      )}
      <Button
        size="sm"
        variant="secondary"
        aria-label="open projects panel"
        aria-pressed={projectsPanelOpen}
        title="Ajouter un projet"
        className={cx(projectsPanelOpen && "border-border-strong")}
        onClick={onOpenProjectsPanel}
      >
        +
      </Button>
    </div>
  );
}
