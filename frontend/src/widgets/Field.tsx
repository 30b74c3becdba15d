import { useId, type ReactNode } from "react";
import { cx } from "./cx";

export interface FieldProps {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  hideLabel?: boolean;
  children: (ids: { id: string; describedBy: string | undefined }) => ReactNode;
}

export function Field({ label, hint, error, hideLabel, children }: FieldProps) {
  const id = useId();
  const messageId = `${id}-msg`;
  const hasMessage = Boolean(error) || Boolean(hint);
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className={cx("text-xs text-muted", hideLabel && "sr-only")}>
        {label}
      </label>
      {children({ id, describedBy: hasMessage ? messageId : undefined })}
      {error ? (
        <p id={messageId} role="alert" className="text-xs text-danger">
          {error}
        </p>
      ) : hint ? (
        <p id={messageId} className="text-xs text-faint">
          {hint}
        </p>
      ) : null}
    </div>
  );
}
