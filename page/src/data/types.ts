// The records the desktop shell sends to the page. Readers ignore keys they do
// not know; the shell always sends every key listed here. Where the program
// sends fixed words, the type is those words: the type check holds each such
// union to tests/contract/words.json, both ways.

export interface CommandStatus {
  id: number;
  name: string;
  cwd: string;
  pid: number;
  startedAt: number;
  elapsedSeconds: number;
}

export type Signup = "ask" | "skipped" | "done";

export interface Settings {
  keepDisplayAwake: boolean;
  stopOnBattery: boolean;
  activateAtLaunch: boolean;
  notifyOnEnd: boolean;
  defaultSeconds: number | null;
  hotkey: string;
  installUpdates: boolean;
  shareUsage: boolean;
  signup: Signup;
}

export interface UpdateStatus {
  version: string;
  notes: string | null;
  dismissed: boolean;
  ready: boolean;
  installing: boolean;
  progress: number | null;
  error: string | null;
}

export interface Status {
  active: boolean;
  session: boolean;
  forever: boolean;
  remainingSeconds: number | null;
  totalSeconds: number | null;
  endsAt: number | null;
  commands: CommandStatus[];
  startAtLogin: boolean;
  settings: Settings;
  update: UpdateStatus | null;
}

export type Platform = "mac" | "windows" | "linux";

export interface AppInfo {
  platform: Platform;
  version: string;
  edition: "direct" | "app-store";
}

// The settings that are switched on and off.
export type SwitchKey = "display" | "battery" | "launch" | "notify" | "login" | "update" | "usage";
export type SettingKey = SwitchKey | "hotkey" | "signup";

// A change of one setting, as the page sends it: the hot key is the user's
// own text; the sign-up invitation can only be declined.
export type SettingChange =
  | { key: SwitchKey; value: "on" | "off" }
  | { key: "hotkey"; value: string }
  | { key: "signup"; value: "skipped" };

export interface SignupArgs {
  name: string;
  email: string;
  consentText: string;
}

export type Length = "default" | "forever" | { seconds: number };

export type Request =
  | { cmd: "on"; length: Length }
  | { cmd: "extend"; seconds: number }
  | { cmd: "off" }
  | ({ cmd: "set" } & SettingChange)
  | { cmd: "quit" };
