import { useApp } from "../app-context";
import { useLoad } from "../lib/useLoad";
import { SelectField, TextField } from "./ui";

/** The project's approver roster; null when anyone may approve or it could
 *  not be read (the service still refuses names off a roster it has). */
export function useRoster(): string[] | null {
  const { api, projectRoot } = useApp();
  const roster = useLoad(projectRoot ? () => api.governance(projectRoot) : null, [api, projectRoot]);
  return roster.data?.approvers ?? null;
}

/** A name that approves: a pick list of the roster when the project keeps
 *  one, a text field otherwise. */
export function ApproverField({
  label,
  name,
  value,
  onChange,
  disabled = false,
  autoFocus,
}: {
  label: string;
  name: string;
  value: string;
  onChange: (value: string) => void;
  disabled?: boolean;
  autoFocus?: boolean;
}) {
  const roster = useRoster();
  if (!roster)
    return <TextField label={label} name={name} value={value} onChange={onChange} required disabled={disabled} autoFocus={autoFocus} />;
  const listed = roster.find((n) => n.trim().toLowerCase() === value.trim().toLowerCase());
  return (
    <SelectField
      label={`${label} (approver roster)`}
      name={name}
      value={listed ?? ""}
      onChange={onChange}
      disabled={disabled}
      options={[{ value: "", label: "Choose an approver…" }, ...roster.map((n) => ({ value: n, label: n }))]}
    />
  );
}
