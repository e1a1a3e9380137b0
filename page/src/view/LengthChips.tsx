import type { Length, Status } from "../data/types";
import { Button, buttonClasses } from "../controls/Button";
import { cn } from "../controls/cn";
import { Toggle } from "../controls/Toggle";
import { LENGTH_PRESETS, pressedSeconds } from "./lengths";

export interface LengthChipsProps {
  status: Status;
  onStart: (length: Exclude<Length, "default">) => void;
  onExtend: () => void;
}

const chipClasses = cn(
  buttonClasses({ variant: "chip" }),
  "min-w-0 data-pressed:bg-selected data-pressed:text-accent-text data-pressed:inset-ring " +
    "data-pressed:inset-ring-accent",
);
const foreverChipClasses = cn(chipClasses, "text-[17px]");

// A chip shows pressed only when a status says so; pressing it always asks
// for a new session of its length from now, also when it already shows pressed.
export function LengthChips({ status, onStart, onExtend }: LengthChipsProps) {
  const pressed = pressedSeconds(status);
  const timed = status.session && !status.forever;
  return (
    // biome-ignore lint/a11y/useSemanticElements: buttons outside any form, named by aria-label; a fieldset is a form's group and would want a legend
    <div role="group" aria-label="Start for" className="mt-[14px] grid grid-cols-4 gap-[6px]">
      {LENGTH_PRESETS.map(({ label, seconds, name }) => (
        <Toggle
          key={label}
          aria-label={name}
          pressed={seconds === pressed}
          onPressedChange={() => onStart(seconds === null ? "forever" : { seconds })}
          className={seconds === null ? foreverChipClasses : chipClasses}
        >
          {label}
        </Toggle>
      ))}
      <Button aria-label="Add 15 minutes" disabled={!timed} onClick={onExtend} className="min-w-0">
        +15m
      </Button>
    </div>
  );
}
