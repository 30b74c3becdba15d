import { useEffect, useRef, useState } from "react";
import { layers } from "./layers";
import { cx } from "./cx";

export interface SubmenuEntry {
  id: string;
  label: string;
  disabled?: boolean;
  active?: boolean;
  title?: string;
  onSelect?: () => void;
}

export interface MenuItem extends SubmenuEntry {
  submenu?: SubmenuEntry[];
}

export interface Menu {
  id: string;
  label: string;
  items: MenuItem[];
}

const ROW = "flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-raised disabled:cursor-not-allowed disabled:opacity-50";

export function MenuBar({ menus }: { menus: Menu[] }) {
  const [openMenu, setOpenMenu] = useState<string | null>(null);
  const [openSub, setOpenSub] = useState<string | null>(null);
  const barRef = useRef<HTMLDivElement>(null);

  const closeAll = () => {
    setOpenMenu(null);
    setOpenSub(null);
  };

  useEffect(() => {
    if (!openMenu) return;
    const onDown = (event: MouseEvent) => {
      if (!barRef.current?.contains(event.target as Node)) closeAll();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeAll();
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [openMenu]);

  return (
    <div ref={barRef} className="flex items-center gap-1">
      {menus.map((menu) => {
        const expanded = openMenu === menu.id;
        return (
          <div key={menu.id} className="relative">
            <button
              type="button"
              aria-haspopup="menu"
              aria-expanded={expanded}
              className="h-7 rounded-md px-2 text-sm text-muted hover:bg-raised hover:text-content"
              onClick={() => {
                setOpenSub(null);
                setOpenMenu(expanded ? null : menu.id);
              }}
            >
              {menu.label}
            </button>
            {expanded && (
              <div
                role="menu"
                aria-label={menu.label}
                className="absolute top-full left-0 mt-1 min-w-[11rem] rounded-md border border-border bg-surface py-1"
                style={{ zIndex: layers.menuDropdown }}
              >
                {menu.items.map((item) => {
                  const hasSub = Boolean(item.submenu && item.submenu.length > 0);
                  return (
                    <div
                      key={item.id}
                      className="relative"
                      onMouseEnter={() => setOpenSub(hasSub ? item.id : null)}
                    >
                      <button
                        type="button"
                        role="menuitem"
                        disabled={item.disabled}
                        title={item.title}
                        className={ROW}
                        onClick={() => {
                          if (hasSub) {
                            setOpenSub(openSub === item.id ? null : item.id);
                            return;
                          }
                          item.onSelect?.();
                          closeAll();
                        }}
                      >
                        <span className="flex-1">{item.label}</span>
                        {hasSub ? (
                          <span className={cx(item.active && "text-primary")}>{item.active ? "● ▸" : "▸"}</span>
                        ) : (
                          item.active && <span className="text-primary">●</span>
                        )}
                      </button>
                      {hasSub && openSub === item.id && (
                        <div
                          role="menu"
                          aria-label={item.label}
                          className="absolute top-0 left-full ml-1 min-w-[11rem] rounded-md border border-border bg-surface py-1"
                          style={{ zIndex: layers.floatingWindowNested }}
                        >
                          {item.submenu!.map((entry) => (
                            <button
                              key={entry.id}
                              type="button"
                              role="menuitem"
                              disabled={entry.disabled}
                              title={entry.title}
                              className={ROW}
                              onClick={() => {
                                entry.onSelect?.();
                                closeAll();
                              }}
                            >
                              <span className="flex-1">{entry.label}</span>
                              {entry.active && <span className="text-primary">●</span>}
                            </button>
                          ))}
                        </div>
                      )}
                    </div>
                  );
                })}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
