import type { Status, SwitchKey } from "../data/types";

export interface SettingRowEntry {
  key: SwitchKey;
  label: string;
  hint: string | null;
}

export const SETTING_ROWS: readonly SettingRowEntry[] = [
  { key: "display", label: "Keep display awake", hint: null },
  { key: "battery", label: "Stop on battery", hint: null },
  { key: "launch", label: "Turn on at app launch", hint: null },
  { key: "notify", label: "Notify when time is up", hint: null },
  { key: "login", label: "Start at login", hint: null },
  {
    key: "update",
    label: "Install updates automatically",
    hint: "Downloads new versions in the background and installs them when Wakelantern quits.",
  },
  {
    key: "usage",
    label: "Share anonymous usage counts",
    hint: "Once a day: app version, system and how often features were used. No identifiers.",
  },
];

// "login" shows whether start at login is in effect as the shell last read
// it from the system, which is not a stored setting.
export function settingValue(status: Status, key: SwitchKey): boolean {
  const { settings } = status;
  switch (key) {
    case "display":
      return settings.keepDisplayAwake;
    case "battery":
      return settings.stopOnBattery;
    case "launch":
      return settings.activateAtLaunch;
    case "notify":
      return settings.notifyOnEnd;
    case "login":
      return status.startAtLogin;
    case "update":
      return settings.installUpdates;
    case "usage":
      return settings.shareUsage;
  }
}
