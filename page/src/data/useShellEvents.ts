import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { listen } from "./bridge";
import { STATUS_KEY } from "./queries";

// Follows the shell's "status" and "confirm-off" events while the calling view
// is mounted. A subscription still being set up when the view goes away is
// cancelled as soon as the shell confirms it.
export function useShellEvents(onConfirmOff: () => void): void {
  const client = useQueryClient();
  useEffect(() => {
    let live = true;
    const subscriptions = [
      listen("status", (payload) => {
        if (live) client.setQueryData(STATUS_KEY, payload);
      }),
      listen("confirm-off", () => {
        if (live) onConfirmOff();
      }),
    ];
    return () => {
      live = false;
      for (const subscription of subscriptions) {
        subscription.then(
          (unlisten) => unlisten().catch(() => {}),
          () => {},
        );
      }
    };
  }, [client, onConfirmOff]);
}
