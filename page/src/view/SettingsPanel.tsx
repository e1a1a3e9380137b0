import { useState } from "react";
import type { AppInfo, SettingChange, Status } from "../data/types";
import { Button } from "../controls/Button";
import { Collapsible, CollapsiblePanel, CollapsibleTrigger } from "../controls/Collapsible";
import { HotkeyRecorder } from "./HotkeyRecorder";
import { SETTING_ROWS, settingValue } from "./settingRows";
import { SettingRow } from "./SettingRow";

export interface SettingsPanelProps {
  status: Status;
  platform: AppInfo["platform"];
  edition: AppInfo["edition"];
  hotkeyInvalid: boolean;
  onSet: (change: SettingChange) => void;
  onSignup: () => void;
}

const ROW = "flex min-h-[30px] items-center justify-between";

// Closed at every page load. Nothing here changes locally: each control sends
// one request and shows the new value once the shell's answer brings it.
export function SettingsPanel({
  status,
  platform,
  edition,
  hotkeyInvalid,
  onSet,
  onSignup,
}: SettingsPanelProps) {
  const [open, setOpen] = useState(false);
  const signedUp = status.settings.signup === "done";
  const rows = SETTING_ROWS.filter((row) => row.key !== "update" || edition === "direct");
  return (
    <Collapsible
      open={open}
      onOpenChange={setOpen}
      className="mt-[14px] border-t border-separator pt-[10px]"
    >
      <CollapsibleTrigger className="block w-fit cursor-default border-0 bg-transparent p-0 font-page text-[13px] font-semibold text-secondary">
        {`Settings ${open ? "⌄" : "›"}`}
      </CollapsibleTrigger>
      <CollapsiblePanel className="mt-2 flex flex-col gap-[2px]">
        {rows.map(({ key, label, hint }) => (
          <SettingRow
            key={key}
            label={label}
            hint={hint}
            checked={settingValue(status, key)}
            onCheckedChange={(on) => onSet({ key, value: on ? "on" : "off" })}
          />
        ))}
        <div className={ROW}>
          <span>Hotkey</span>
          <HotkeyRecorder
            value={status.settings.hotkey}
            platform={platform}
            invalid={hotkeyInvalid}
            onChange={(text) => onSet({ key: "hotkey", value: text })}
          />
        </div>
        <div className={ROW}>
          <span>{signedUp ? "Product emails: signed up" : "Product emails"}</span>
          <Button variant="ghost" onClick={onSignup}>
            {signedUp ? "Change…" : "Sign up…"}
          </Button>
        </div>
      </CollapsiblePanel>
    </Collapsible>
  );
}
