import type { Status } from "../data/types";

export interface LengthPreset {
  label: string;
  // null: no time limit.
  seconds: number | null;
  name: string;
}

export const LENGTH_PRESETS: readonly LengthPreset[] = [
  { label: "∞", seconds: null, name: "No time limit" },
  { label: "15m", seconds: 900, name: "15 minutes" },
  { label: "30m", seconds: 1800, name: "30 minutes" },
  { label: "1h", seconds: 3600, name: "1 hour" },
  { label: "2h", seconds: 7200, name: "2 hours" },
  { label: "4h", seconds: 14400, name: "4 hours" },
  { label: "8h", seconds: 28800, name: "8 hours" },
];

// A number of seconds, null for no time limit, or undefined when no chip may
// show pressed (not even the no-limit one).
export type PressedLength = number | null | undefined;

export function pressedSeconds(status: Status): PressedLength {
  if (!status.active) return status.settings.defaultSeconds;
  if (status.session) return status.forever ? null : (status.totalSeconds ?? undefined);
  return undefined;
}
