import type { InputHTMLAttributes, Ref } from "react";
import { cx } from "./cx";

export function TextInput({ invalid, className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { invalid?: boolean; ref?: Ref<HTMLInputElement> }) {
  return (
    <input
      aria-invalid={invalid || undefined}
      className={cx(
        "h-9 w-full rounded-md bg-raised px-2 text-sm text-content placeholder:text-faint outline-none border",
        invalid ? "border-danger" : "border-border focus:border-primary",
        className,
      )}
      {...rest}
    />
  );
}
