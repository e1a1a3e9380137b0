import type { Platform } from "../data/types";
import { cn } from "../controls/cn";
import { PlainButton } from "../controls/PlainButton";
import { fieldClasses } from "../controls/TextInput";
import { recordingText } from "./hotkeys";
import { useHotkeyRecording } from "./useHotkeyRecording";

export interface HotkeyRecorderProps {
  value: string;
  platform: Platform;
  invalid: boolean;
  onChange: (text: string) => void;
}

// A text wider than the recorder stays on one line and ends in an ellipsis;
// the accessible name and the footer carry it whole.
const BASE = cn(
  fieldClasses,
  "w-[110px] cursor-default truncate text-center focus-visible:ring-2 focus-visible:ring-accent",
);
const RECORDING = "text-secondary ring-2 ring-accent";
// A keyboard focus ring still shows in place of the danger ring, so the user
// can see where the focus is.
const INVALID = "ring-2 ring-danger";

export function HotkeyRecorder({ value, platform, invalid, onChange }: HotkeyRecorderProps) {
  const { recording, keys, handlers } = useHotkeyRecording(platform, onChange);
  return (
    <PlainButton
      id="hotkey"
      aria-label={recording ? "Press a shortcut" : `Hotkey ${value}`}
      aria-invalid={invalid ? "true" : "false"}
      data-recording={recording ? "" : undefined}
      className={cn(BASE, recording ? RECORDING : invalid && INVALID)}
      {...handlers}
    >
      {recording ? recordingText(keys, platform) : value}
    </PlainButton>
  );
}
