import type { Status } from "../data/types";
import { ProgressBar } from "../controls/Progress";
import { Switch } from "../controls/Switch";
import { statusText } from "./format";
import { TimeLeftFill } from "./TimeLeftFill";

export interface StatusHeroProps {
  status: Status;
  couldNotStart: boolean;
  onSwitch: (on: boolean) => void;
}

// Share of the session left, in percent; null when no bar is drawn.
function timeLeftShare(status: Status): number | null {
  const { session, forever, remainingSeconds, totalSeconds } = status;
  if (!session || forever || remainingSeconds === null || totalSeconds === null) return null;
  return Math.min(100, (100 * remainingSeconds) / Math.max(1, totalSeconds));
}

// Keeps no clock of its own: the figures move when the shell sends a new
// status, about once a second while something runs.
export function StatusHero({ status, couldNotStart, onSwitch }: StatusHeroProps) {
  const { value, subline } = statusText(status, couldNotStart);
  const share = timeLeftShare(status);
  return (
    <div>
      <div className="flex items-center justify-between gap-3">
        <div className="flex min-w-0 flex-col">
          <p className="m-0 text-[11px] font-semibold tracking-[0.02em] text-secondary">
            Wakelantern
          </p>
          <p
            aria-live="polite"
            className={
              "m-0 text-[30px] leading-[1.15] font-[650] tracking-[-0.01em] whitespace-nowrap " +
              "tabular-nums " +
              (status.active ? "text-accent-text" : "text-secondary")
            }
          >
            {value}
          </p>
          <p className="m-0 text-xs text-secondary">{subline}</p>
        </div>
        <Switch
          size="hero"
          aria-label="Keep awake"
          checked={status.active}
          onCheckedChange={onSwitch}
        />
      </div>
      {share !== null && (
        <ProgressBar value={share} aria-label="Time left" className="mt-3">
          <TimeLeftFill share={share} />
        </ProgressBar>
      )}
    </div>
  );
}
