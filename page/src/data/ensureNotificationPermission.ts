import { invoke } from "./bridge";

// Asks for notification permission only when it is not known to be granted.
// While the shell's Notification object has not heard back from the shell yet
// it reads "default", so the shell is asked directly first.
export async function ensureNotificationPermission(): Promise<void> {
  const permission = Notification.permission;
  const granted =
    permission === "default"
      ? (await invoke("plugin:notification|is_permission_granted")) === true
      : permission === "granted";
  if (!granted) await Notification.requestPermission();
}
