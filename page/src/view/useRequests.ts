import { useMutation } from "@tanstack/react-query";
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../data/errorText";
import { commandMutation } from "../data/queries";
import type { Request } from "../data/types";

// How long a failed request's text stays shown.
export const ERROR_SECONDS = 5;

export interface RequestError {
  message: string;
  // The failed request would have turned keeping awake on.
  couldNotStart: boolean;
  // The failed request set the hot key.
  hotkey: boolean;
}

// The one road from the view to the program: `sendRequest` sends a request,
// and `error` is the failure of the latest one for ERROR_SECONDS, cleared
// early by the next success. Only the latest request's outcome counts.
export function useRequests(): {
  sendRequest: (request: Request) => void;
  error: RequestError | null;
} {
  const { mutate } = useMutation(commandMutation);
  const [error, setError] = useState<RequestError | null>(null);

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

  return { sendRequest, error };
}
