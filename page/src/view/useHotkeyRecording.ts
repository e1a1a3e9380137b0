import {
  type KeyboardEvent as ReactKeyboardEvent,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import type { Platform } from "../data/types";
import { hotkeyFromKeys, keyName } from "./hotkeys";

// The handlers that the recorder's own button takes.
export interface RecorderHandlers {
  onClick: () => void;
  onBlur: () => void;
  onKeyDown: (event: ReactKeyboardEvent<HTMLButtonElement>) => void;
  onKeyUp: (event: ReactKeyboardEvent<HTMLButtonElement>) => void;
}

export interface HotkeyRecording {
  recording: boolean;
  // The keys pressed since the recording began, in first-press order.
  keys: readonly string[];
  handlers: RecorderHandlers;
}

// The hot-key recorder's keys: activating the recorder starts a recording,
// which takes every key-down on the document until the first key that is not
// a modifier completes a text, sent once through `onChange`. Activating it
// again, leaving it and Escape end a recording without sending anything.
export function useHotkeyRecording(
  platform: Platform,
  onChange: (text: string) => void,
): HotkeyRecording {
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

  const handlers: RecorderHandlers = {
    onClick: () => (listener.current ? stop() : start()),
    onBlur: () => {
      endingKey.current = null;
      stop();
    },
    onKeyDown: (event) => {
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
    },
    onKeyUp: (event) => {
      if (event.code !== endingKey.current) return;
      endingKey.current = null;
      event.preventDefault();
    },
  };

  return { recording, keys, handlers };
}
