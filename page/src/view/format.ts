import { lightFormat } from "date-fns";
import type { Platform, Status } from "../data/types";

// Statuses carry whole, non-negative seconds; anything else is brought there
// first so that a stray value cannot print "NaN" or a minus sign.
function wholeSeconds(seconds: number): number {
  return Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

export function formatClock(seconds: number): string {
  const s = wholeSeconds(seconds);
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const rest = s % 60;
  return hours > 0
    ? `${hours}:${twoDigits(minutes)}:${twoDigits(rest)}`
    : `${minutes}:${twoDigits(rest)}`;
}

export function formatHoursClock(seconds: number): string {
  const s = wholeSeconds(seconds);
  return `${Math.floor(s / 3600)}:${formatClock(s % 3600).padStart(5, "0")}`;
}

// A fixed US form on purpose: the popover reads the same whatever the locale.
// lightFormat knows no locales, so none is bundled.
export function formatEndTime(endsAt: number): string {
  return lightFormat(new Date(endsAt * 1000), "h:mm a");
}

export function commandCount(count: number): string {
  return count === 1 ? "1 command" : `${count} commands`;
}

const MAC_SYMBOLS: Record<string, string> = {
  cmd: "⌘",
  command: "⌘",
  meta: "⌘",
  super: "⌘",
  cmdorctrl: "⌘",
  commandorcontrol: "⌘",
  ctrl: "⌃",
  control: "⌃",
  alt: "⌥",
  option: "⌥",
  opt: "⌥",
  shift: "⇧",
};

export function displayHotkey(text: string, platform: Platform): string {
  if (platform !== "mac") return text;
  return text
    .replace(/[A-Za-z0-9_]+/g, (word) => MAC_SYMBOLS[word.toLowerCase()] ?? word)
    .replaceAll("+", "")
    .toUpperCase();
}

export interface StatusText {
  value: string;
  subline: string;
}

export function statusText(status: Status, couldNotStart: boolean): StatusText {
  const n = status.commands.length;
  const suffix = n > 0 ? `, plus ${commandCount(n)} running` : "";
  if (!status.active) {
    return {
      value: "Off",
      subline: couldNotStart ? "Could not turn on" : "Your computer sleeps normally",
    };
  }
  if (status.session && status.forever) {
    return {
      value: "∞",
      subline: n > 0 ? `No time limit${suffix}` : "Awake until you turn it off",
    };
  }
  if (status.session && status.remainingSeconds !== null) {
    let subline = `Timer${suffix}`;
    if (n === 0) {
      subline = status.endsAt === null ? "Awake" : `Awake until ${formatEndTime(status.endsAt)}`;
    }
    return { value: formatHoursClock(status.remainingSeconds), subline };
  }
  return {
    value: `▶ ${formatClock(status.commands[0]?.elapsedSeconds ?? 0)}`,
    subline: `Awake while ${n === 1 ? "1 command runs" : `${n} commands run`}`,
  };
}
