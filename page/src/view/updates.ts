import type { UpdateStatus } from "../data/types";

// A dismissed update comes back while it installs and while a failure shows.
export function bannerVisible(update: UpdateStatus): boolean {
  return !update.dismissed || update.installing || update.error !== null;
}

export function updateButtonLabel(update: UpdateStatus, readyToRestart: boolean): string {
  if (update.error !== null) return "Retry";
  if (readyToRestart) return "Restart to Update";
  return "Update";
}
