import type { ReactNode } from "react";
import { cx } from "./cx";

const ALIGN = { start: "justify-start", between: "justify-between", end: "justify-end" } as const;

export function Toolbar({ align = "start", children }: { align?: keyof typeof ALIGN; children: ReactNode }) {
  return (
    <div role="toolbar" className={cx("flex items-center gap-2", ALIGN[align])}>
      {children}
    </div>
  );
}
