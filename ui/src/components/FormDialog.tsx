import type { ReactNode } from "react";
import { Dialog, ErrorText } from "./ui";

/** A dialog that asks for a few fields and records them: it cannot be closed
 *  while it records, and its failure stays above the buttons. */
export function FormDialog({
  open,
  title,
  busy,
  error,
  onClose,
  onSubmit,
  submitLabel,
  cancelLabel = "Cancel",
  submitDisabled = false,
  children,
}: {
  open: boolean;
  title: string;
  busy: boolean;
  error: string | null;
  onClose: () => void;
  onSubmit: () => void;
  submitLabel: string;
  cancelLabel?: string;
  submitDisabled?: boolean;
  children: ReactNode;
}) {
  return (
    <Dialog open={open} title={title} onClose={() => !busy && onClose()}>
      <form
        className="form"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit();
        }}
      >
        {children}
        <ErrorText error={error} />
        <div className="form-actions">
          <button type="button" onClick={onClose} disabled={busy}>
            {cancelLabel}
          </button>
          <button type="submit" className="primary" disabled={busy || submitDisabled}>
            {busy ? "Recording…" : submitLabel}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
