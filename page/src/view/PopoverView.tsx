import { useQuery } from "@tanstack/react-query";
import { useCallback, useLayoutEffect, useState } from "react";
import { appInfoQuery, statusQuery } from "../data/queries";
import type { Length, SettingChange } from "../data/types";
import { useShellEvents } from "../data/useShellEvents";
import { Button } from "../controls/Button";
import { CommandList } from "./CommandList";
import { ErrorLine } from "./ErrorLine";
import { displayHotkey } from "./format";
import { LengthChips } from "./LengthChips";
import { SettingsPanel } from "./SettingsPanel";
import { SignupForm } from "./SignupForm";
import { StatusHero } from "./StatusHero";
import { TurnOffPrompt } from "./TurnOffPrompt";
import { UpdateBanner } from "./UpdateBanner";
import { askNotificationPermission, useNotificationPermission } from "./useNotificationPermission";
import { usePageVisible } from "./usePageVisible";
import { usePopoverWindow } from "./usePopoverWindow";
import { useRequests } from "./useRequests";

export function PopoverView() {
  // A hidden popover renders no status: each one still replaces the cache,
  // and the render at the next show, before its first frame, reads the latest.
  const visible = usePageVisible();
  const status = useQuery({ ...statusQuery, subscribed: visible }).data;
  const appInfo = useQuery(appInfoQuery).data;
  const { sendRequest, error } = useRequests();
  const mainRef = usePopoverWindow();
  useNotificationPermission();
  const [promptFlag, setPromptFlag] = useState(false);
  const [signupRequested, setSignupRequested] = useState(false);

  const onConfirmOff = useCallback(() => setPromptFlag(true), []);
  useShellEvents(onConfirmOff);

  // Before the first paint of the view, so the platform's looks apply at once.
  const platform = appInfo?.platform;
  useLayoutEffect(() => {
    if (platform) document.documentElement.setAttribute("data-platform", platform);
  }, [platform]);

  if (!status || !appInfo) return null;

  const count = status.commands.length;
  const promptShown = promptFlag && status.active && count > 0;
  const invitation = status.settings.signup === "ask";

  const onSwitch = (on: boolean) => {
    if (on) sendRequest({ cmd: "on", length: "default" });
    else if (count > 0) setPromptFlag(true);
    else sendRequest({ cmd: "off" });
  };

  const onSet = (change: SettingChange) => {
    if (change.key === "notify" && change.value === "on") askNotificationPermission();
    sendRequest({ cmd: "set", ...change });
  };

  return (
    // The shell keeps the window at most 720 px high. Content taller than
    // that (many running commands, or the settings open below an update's
    // notes and the sign-up form) scrolls inside `main` instead of being cut
    // off at the window's lower edge, where Quit and the last settings
    // could not be reached at all.
    <main
      ref={mainRef}
      aria-label="Wakelantern"
      className={
        "flex max-h-[720px] w-[300px] flex-col overflow-y-auto rounded-(--popover-radius) border " +
        "border-edge bg-surface p-[14px] font-page text-[13px] leading-[1.35] text-label " +
        "*:shrink-0"
      }
    >
      <StatusHero
        status={status}
        couldNotStart={error?.couldNotStart ?? false}
        onSwitch={onSwitch}
      />
      {promptShown && (
        <TurnOffPrompt
          count={count}
          onCancel={() => setPromptFlag(false)}
          onConfirm={() => {
            setPromptFlag(false);
            sendRequest({ cmd: "off" });
          }}
        />
      )}
      {status.update !== null && (
        <UpdateBanner
          update={status.update}
          installsAutomatically={status.settings.installUpdates}
        />
      )}
      {(invitation || signupRequested) && (
        <SignupForm
          autoUpdate={
            invitation && appInfo.edition === "direct"
              ? {
                  checked: status.settings.installUpdates,
                  onChange: (on) => onSet({ key: "update", value: on ? "on" : "off" }),
                }
              : null
          }
          dismissLabel={invitation ? "No thanks" : "Cancel"}
          onDismiss={() => {
            setSignupRequested(false);
            if (invitation) sendRequest({ cmd: "set", key: "signup", value: "skipped" });
          }}
          onDone={() => setSignupRequested(false)}
        />
      )}
      <CommandList commands={status.commands} />
      <LengthChips
        status={status}
        onStart={(length: Exclude<Length, "default">) => sendRequest({ cmd: "on", length })}
        onExtend={() => sendRequest({ cmd: "extend", seconds: 900 })}
      />
      <SettingsPanel
        status={status}
        platform={appInfo.platform}
        edition={appInfo.edition}
        hotkeyInvalid={error?.hotkey ?? false}
        onSet={onSet}
        onSignup={() => setSignupRequested(true)}
      />
      <ErrorLine message={error?.message ?? null} />
      <footer className="mt-3 flex items-center justify-between text-xs text-secondary">
        <span>{displayHotkey(status.settings.hotkey, appInfo.platform)} toggles</span>
        <Button variant="link" onClick={() => sendRequest({ cmd: "quit" })}>
          Quit
        </Button>
      </footer>
    </main>
  );
}
