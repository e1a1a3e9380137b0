import type { AppInfo, SettingKey, Status } from "../data/types";

export interface SettingsPanelProps {
  status: Status;
  platform: AppInfo["platform"];
  edition: AppInfo["edition"];
  hotkeyInvalid: boolean;
  onSet: (key: SettingKey, value: string) => void;
  onSignup: () => void;
}

// Placeholder until the settings panel lands: it draws nothing yet.
export function SettingsPanel(_props: SettingsPanelProps) {
  return null;
}
