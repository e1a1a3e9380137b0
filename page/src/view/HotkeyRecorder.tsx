import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
} from "react";
import type { Platform } from "../data/types";
import { mergeClasses } from "../controls/classes";
import { PlainButton } from "../controls/PlainButton";
import { hotkeyFromKeys, keyName, recordingText } from "./hotkeys";

export interface HotkeyRecorderProps {
  value: string;
  platform: Platform;
  invalid: boolean;
  onChange: (text: string) => void;
}

// A text wider than the recorder stays on one line and ends in an ellipsis;
// the accessible name and the footer carry it whole.
const BASE =
  "h-[26px] w-[110px] cursor-default truncate rounded-md border-0 bg-fill-strong px-2 text-center " +
  "font-page text-[13px] text-label outline-none focus-visible:ring-2 focus-visible:ring-accent";
const RECORDING = "text-secondary ring-2 ring-accent";
// A keyboard focus ring still shows in place of the danger ring, so the user
// can see where the focus is.
const INVALID = "ring-2 ring-danger";

export function HotkeyRecorder({ value, platform, invalid, onChange }: HotkeyRecorderProps) {
  const [recording, setRecording] = useState(false);
  const [keys, setKeys] = useState<readonly string[]>([]);
  // The document listener exists exactly while recording. It is added and
  // removed together with the flag rather than after a render, so no key
  // slips past between a click and the next frame, and a second key in the
  // same frame can neither send a second text nor add to a finished recording.
  const listener = useRef<((event: KeyboardEvent) => void) | null>(null);
  const latest = useRef({ platform, onChange });
  useLayoutEffect(() => {
    latest.current = { platform, onChange };
  });
  // The physical key that completed the last recording, until it is
  // released. Its auto-repeats and its key-up reach the focused recorder once
  // the document listener is gone, and a repeated Enter or a released Space
  // would activate the button: a new recording would start by itself.
  const endingKey = useRef<string | null>(null);

  const stop = () => {
    if (listener.current) document.removeEventListener("keydown", listener.current);
    listener.current = null;
    setRecording(false);
  };

  const start = () => {
    let pressed: readonly string[] = [];
    const onKeyDown = (event: KeyboardEvent) => {
      const name = keyName(event.code);
      if (name === null || name === "escape") return;
      // Taken whole while recording: Tab does not move the focus and Enter
      // does not activate the recorder; both are recorded.
      event.preventDefault();
      event.stopPropagation();
      // A repeat is not a new press. This also keeps out a key held since
      // before the recording began, such as the Enter that started it.
      if (event.repeat || pressed.includes(name)) return;
      pressed = [...pressed, name];
      setKeys(pressed);
      const text = hotkeyFromKeys(pressed, latest.current.platform);
      if (text === null) return;
      stop();
      endingKey.current = event.code;
      latest.current.onChange(text);
    };
    endingKey.current = null;
    listener.current = onKeyDown;
    document.addEventListener("keydown", onKeyDown);
    setKeys([]);
    setRecording(true);
  };

  // Closing the panel takes the recorder away; a recording in progress ends
  // with it and sends nothing.
  useEffect(
    () => () => {
      if (listener.current) document.removeEventListener("keydown", listener.current);
    },
    [],
  );

  const onKeyDown = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (listener.current) {
      // Stopped here, Escape never reaches the page's own handler, which
      // would hide the popover.
      if (event.key === "Escape") {
        event.stopPropagation();
        stop();
      }
      return;
    }
    if (event.code === endingKey.current) event.preventDefault();
  };

  const onKeyUp = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (event.code !== endingKey.current) return;
    endingKey.current = null;
    event.preventDefault();
  };

  return (
    <PlainButton
      id="hotkey"
      aria-label={recording ? "Press a shortcut" : `Hotkey ${value}`}
      aria-invalid={invalid ? "true" : "false"}
      data-recording={recording ? "" : undefined}
      className={mergeClasses(BASE, recording ? RECORDING : invalid && INVALID)}
      onClick={() => (listener.current ? stop() : start())}
      onBlur={() => {
        endingKey.current = null;
        stop();
      }}
      onKeyDown={onKeyDown}
      onKeyUp={onKeyUp}
    >
      {recording ? recordingText(keys, platform) : value}
    </PlainButton>
  );
}
