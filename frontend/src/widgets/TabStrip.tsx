import { cx } from "./cx";
import { IconButton } from "./Button";

export interface TabItem {
  id: string;
  label: string;
}

export function TabStrip({
  items,
  value,
  onSelect,
  onClose,
}: {
  items: TabItem[];
  value: string | null;
  onSelect: (id: string) => void;
  onClose?: (id: string) => void;
}) {
  return (
    <div role="tablist" className="flex items-center gap-1">
      {items.map((item) => {
        const selected = item.id === value;
        return (
          <div key={item.id} className="group flex items-center">
            <button
              type="button"
              role="tab"
              aria-selected={selected}
              onClick={() => onSelect(item.id)}
              className={cx(
                "h-8 rounded-md border px-3 text-sm",
                selected ? "border-border-strong bg-raised font-bold" : "border-transparent text-muted",
              )}
            >
              {item.label}
            </button>
            {onClose && (
              <IconButton
                size="sm"
                aria-label={`close ${item.label}`}
                className="opacity-60 group-hover:opacity-100"
                onClick={() => onClose(item.id)}
              >
                ×
              </IconButton>
            )}
          </div>
        );
      })}
    </div>
  );
}
