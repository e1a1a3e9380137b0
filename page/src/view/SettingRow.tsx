import { useId } from "react";
import { Switch } from "../controls/Switch";

export interface SettingRowProps {
  label: string;
  hint?: string | null;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
}

// The label names the switch and toggles it; the hint describes it.
export function SettingRow({ label, hint, checked, onCheckedChange }: SettingRowProps) {
  const id = useId();
  const hintId = `${id}-hint`;
  const hasHint = hint !== undefined && hint !== null;
  return (
    <div className="flex min-h-[30px] items-center justify-between gap-3">
      <div className="flex min-w-0 flex-col">
        <label htmlFor={id}>{label}</label>
        {hasHint && (
          <span id={hintId} className="text-[11px] text-secondary">
            {hint}
          </span>
        )}
      </div>
      <Switch
        id={id}
        checked={checked}
        onCheckedChange={onCheckedChange}
        aria-describedby={hasHint ? hintId : undefined}
      />
    </div>
  );
}
