import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { ensureNotificationPermission } from "../data/ensureNotificationPermission";
import { statusQuery } from "../data/queries";
import type { Status } from "../data/types";

const ignore = () => {};
const notifyOnEndOf = (status: Status) => status.settings.notifyOnEnd;

// Asks for notification permission now; its failures are dropped.
export function askNotificationPermission(): void {
  ensureNotificationPermission().catch(ignore);
}

// Asks for it whenever end-of-time notifications turn on, the first status
// included. Followed while the page is hidden too: it re-renders only when
// the setting changes.
export function useNotificationPermission(): void {
  const notifyOnEnd = useQuery({ ...statusQuery, select: notifyOnEndOf }).data;
  useEffect(() => {
    if (notifyOnEnd) askNotificationPermission();
  }, [notifyOnEnd]);
}
