import { TextField } from "./ui";
import { ApproverField } from "./ApproverField";

/** Who approves a waiver and why: both are kept with it and in the audit log. */
export function ApprovalFields({
  namePrefix = "",
  approver,
  onApprover,
  rationale,
  onRationale,
  rationaleHint,
  disabled,
}: {
  /** Keeps the field names apart when two forms share a page. */
  namePrefix?: string;
  approver: string;
  onApprover: (value: string) => void;
  rationale: string;
  onRationale: (value: string) => void;
  rationaleHint: string;
  disabled: boolean;
}) {
  return (
    <>
      <ApproverField
        label="Approved by"
        name={`${namePrefix}approved_by`}
        value={approver}
        onChange={onApprover}
        disabled={disabled}
        autoFocus
      />
      <TextField
        label="Rationale"
        name={`${namePrefix}rationale`}
        value={rationale}
        onChange={onRationale}
        required
        multiline
        disabled={disabled}
        hint={rationaleHint}
      />
    </>
  );
}
