import { useMutation, useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useLayoutEffect, useState } from "react";
import { useHotkeys } from "react-hotkeys-hook";
import { hidePopover, resizePopover } from "../data/commands";
import { ensureNotificationPermission } from "../data/ensureNotificationPermission";
import { errorText } from "../data/errorText";
import { appInfoQuery, commandMutation, statusQuery } from "../data/queries";
import type { Length, Request, SettingKey, Status } from "../data/types";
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
import { usePageVisible } from "./usePageVisible";

export const ERROR_SECONDS = 5;

interface ErrorState {
  message: string;
  couldNotStart: boolean;
  hotkey: boolean;
}

const ignore = () => {};
const notifyOnEndOf = (status: Status) => status.settings.notifyOnEnd;

// Tells the shell the rendered height of `main` so the window fits the page;
// ResizeObserver reports once when observation starts and then at most once
// per frame.
function observeHeight(main: HTMLElement | null) {
  if (!main) return;
  const observer = new ResizeObserver((entries) => {
    const entry = entries[entries.length - 1];
    const height = entry?.borderBoxSize?.[0]?.blockSize ?? main.getBoundingClientRect().height;
    resizePopover(Math.ceil(height)).catch(ignore);
  });
  observer.observe(main, { box: "border-box" });
  return () => observer.disconnect();
}

export function PopoverView() {
  // A hidden popover renders no status: each one still replaces the cache,
  // and the render at the next show, before its first frame, reads the latest.
  const visible = usePageVisible();
  const status = useQuery({ ...statusQuery, subscribed: visible }).data;
  // Followed while hidden too; it re-renders only when the setting changes.
  const notifyOnEnd = useQuery({ ...statusQuery, select: notifyOnEndOf }).data;
  const appInfo = useQuery(appInfoQuery).data;
  const { mutate } = useMutation(commandMutation);
  const [promptFlag, setPromptFlag] = useState(false);
  const [error, setError] = useState<ErrorState | null>(null);
  const [signupRequested, setSignupRequested] = useState(false);

  const onConfirmOff = useCallback(() => setPromptFlag(true), []);
  useShellEvents(onConfirmOff);

  // Only the latest request's outcome reaches these callbacks.
  const sendRequest = useCallback(
    (request: Request) =>
      mutate(request, {
        onSuccess: () => setError(null),
        onError: (failure) =>
          setError({
            message: errorText(failure),
            couldNotStart: request.cmd === "on" || request.cmd === "extend",
            hotkey: request.cmd === "set" && request.key === "hotkey",
          }),
      }),
    [mutate],
  );

  // A new failure is a new record, which restarts the full delay.
  useEffect(() => {
    if (!error) return;
    const timer = setTimeout(() => setError(null), ERROR_SECONDS * 1000);
    return () => clearTimeout(timer);
  }, [error]);

  useHotkeys("escape", () => {
    hidePopover().catch(ignore);
  });

  // Before the first paint of the view, so the platform's looks apply at once.
  const platform = appInfo?.platform;
  useLayoutEffect(() => {
    if (platform) document.documentElement.setAttribute("data-platform", platform);
  }, [platform]);

  useEffect(() => {
    if (notifyOnEnd) ensureNotificationPermission().catch(ignore);
  }, [notifyOnEnd]);

  if (!status || !appInfo) return null;

  const count = status.commands.length;
  const promptShown = promptFlag && status.active && count > 0;
  const invitation = status.settings.signup === "ask";

  const onSwitch = (on: boolean) => {
    if (on) sendRequest({ cmd: "on", length: "default" });
    else if (count > 0) setPromptFlag(true);
    else sendRequest({ cmd: "off" });
  };

  const onSet = (key: SettingKey, value: string) => {
    if (key === "notify" && value === "on") ensureNotificationPermission().catch(ignore);
    sendRequest({ cmd: "set", key, value });
  };

  return (
    <main
      ref={observeHeight}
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
                  onChange: (on) => onSet("update", on ? "on" : "off"),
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
