import { QueryClient, mutationOptions, queryOptions } from "@tanstack/react-query";
import { getAppInfo, getStatus, sendCommand, signUp } from "./commands";
import type { Status } from "./types";

// Both values change only through replies and events, so a value once held is
// never fetched again; only a fetch that failed is tried again, when the
// document becomes visible or the web view reports the network back.
export const statusQuery = queryOptions({
  queryKey: ["status"],
  queryFn: getStatus,
  staleTime: Infinity,
});

export const appInfoQuery = queryOptions({
  queryKey: ["app-info"],
  queryFn: getAppInfo,
  staleTime: Infinity,
});

// The key carries its value's type: whatever is written under it is checked
// against it.
export const STATUS_KEY = statusQuery.queryKey;

// The page talks only to its own shell, never to the network, so calls go
// out whatever the web view says about connectivity: holding them while
// "offline" would freeze Off and Quit and fire them much later.
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: false,
        // The page asks for both at start, before the view mounts; a view
        // (or one of its observers) mounting over a fetch that failed waits
        // for the moments below like any failed fetch.
        retryOnMount: false,
        networkMode: "always",
        refetchOnWindowFocus: true,
        // "always" mode turns this off by default; a failed fetch still wants it.
        refetchOnReconnect: true,
      },
      mutations: { retry: false, networkMode: "always" },
    },
  });
}

// Every successful reply replaces the status cache in arrival order, also the
// reply of a call that is no longer the latest; the caller's own callbacks
// (given to mutate) run for the latest call only.
export const commandMutation = mutationOptions({
  mutationFn: sendCommand,
  onSuccess: (status: Status, _request, _result, { client }) => {
    client.setQueryData(STATUS_KEY, status);
  },
});

export const signupMutation = mutationOptions({
  mutationFn: signUp,
  onSuccess: (status: Status, _args, _result, { client }) => {
    client.setQueryData(STATUS_KEY, status);
  },
});
