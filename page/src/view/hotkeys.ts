import type { Platform } from "../data/types";

// The order in which a stored hot-key text lists its modifiers.
export const MODIFIER_KEYS = ["meta", "ctrl", "alt", "shift"] as const;

const MODIFIERS: ReadonlySet<string> = new Set(MODIFIER_KEYS);

export function modifierLabel(name: string, platform: Platform): string {
  switch (name) {
    case "meta":
      return platform === "mac" ? "Cmd" : "Super";
    case "ctrl":
      return "Ctrl";
    case "alt":
      return "Alt";
    case "shift":
      return "Shift";
    default:
      return name;
  }
}

const MODIFIER_CODES: ReadonlyMap<string, string> = new Map([
  ["ShiftLeft", "shift"],
  ["ShiftRight", "shift"],
  ["AltLeft", "alt"],
  ["AltRight", "alt"],
  ["MetaLeft", "meta"],
  ["MetaRight", "meta"],
  ["OSLeft", "meta"],
  ["OSRight", "meta"],
  ["ControlLeft", "ctrl"],
  ["ControlRight", "ctrl"],
]);

// Names a key by its physical position (the event's `code`), so the keyboard
// layout never changes what is recorded: KeyC is "c" on any layout, Numpad1
// is "1" like Digit1, NumpadEnter is "enter" like Enter. Null for an event
// without a code.
export function keyName(code: string): string | null {
  if (!code) return null;
  return MODIFIER_CODES.get(code) ?? code.toLowerCase().replace(/key|digit|numpad/, "");
}

// The hot-key text for the keys pressed so far (in first-press order), or
// null while they are all modifiers. Modifiers go in their fixed order, not
// in the order they were pressed.
export function hotkeyFromKeys(keys: readonly string[], platform: Platform): string | null {
  const key = keys.find((name) => !MODIFIERS.has(name));
  if (key === undefined) return null;
  const modifiers = MODIFIER_KEYS.filter((name) => keys.includes(name)).map((name) =>
    modifierLabel(name, platform),
  );
  return [...modifiers, key.charAt(0).toUpperCase() + key.slice(1)].join("+");
}

// What the recorder shows while it records: the modifiers held so far in the
// order they were pressed, which may differ from the text finally sent.
export function recordingText(keys: readonly string[], platform: Platform): string {
  const modifiers = keys.filter((name) => MODIFIERS.has(name));
  if (modifiers.length === 0) return "Press keys…";
  return `${modifiers.map((name) => modifierLabel(name, platform)).join("+")}+…`;
}
