import {
  QueryClientProvider,
  useMutation,
  useQuery,
  type QueryClient,
} from "@tanstack/react-query";
import { render, screen, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { describe, expect, test, vi } from "vitest";
import { userEvent } from "vitest/browser";
import {
  FakeShell,
  type Handler,
  baseStatus,
  deferred,
  installFakeShell,
  timedStatus as timed,
} from "../testing/fakeShell";
import { renderPage, renderReadyPage } from "../testing/renderPage";
import { settle } from "../testing/timers";
import { setVisibility } from "../testing/visibility";
import { ensureNotificationPermission } from "./ensureNotificationPermission";
import { errorText } from "./errorText";
import {
  STATUS_KEY,
  commandMutation,
  createQueryClient,
  signupMutation,
  statusQuery,
} from "./queries";
import type { Request, Status } from "./types";
import { useShellEvents } from "./useShellEvents";

const network = (state: "online" | "offline") => window.dispatchEvent(new Event(state));

describe("fetching the status and the app info", () => {
  test("asks each once at start and never again while it holds a value", async () => {
    const { shell } = await renderReadyPage();
    expect(shell.callsOf("get_status")).toEqual([{}]);
    expect(shell.callsOf("app_info")).toEqual([{}]);

    setVisibility("hidden");
    setVisibility("visible");
    network("offline");
    network("online");
    await settle();
    expect(shell.callsOf("get_status")).toHaveLength(1);
    expect(shell.callsOf("app_info")).toHaveLength(1);
  });

  test.each([
    [
      "the document becomes visible",
      () => {
        setVisibility("hidden");
        setVisibility("visible");
      },
    ],
    [
      "the network comes back",
      () => {
        network("offline");
        network("online");
      },
    ],
  ])("a failed fetch is tried again when %s, and not before", async (_when, trigger) => {
    const shell = installFakeShell();
    shell.on("get_status", () => {
      throw "no status yet";
    });
    const { container } = renderPage(shell);
    await waitFor(() => expect(shell.callsOf("get_status")).toHaveLength(1));
    await settle();
    expect(shell.callsOf("get_status")).toHaveLength(1);
    expect(container).toBeEmptyDOMElement();

    // Each failure waits for the next such moment.
    trigger();
    await waitFor(() => expect(shell.callsOf("get_status")).toHaveLength(2));
    expect(container).toBeEmptyDOMElement();

    shell.on("get_status", () => baseStatus());
    trigger();
    await screen.findByRole("main", { name: "Wakelantern" });
    expect(shell.callsOf("get_status")).toHaveLength(3);
  });

  test("a status event during the first fetch is taken, then the fetch's answer replaces it", async () => {
    const shell = installFakeShell();
    const reply = deferred<Status>();
    shell.on("get_status", () => reply.promise);
    renderPage(shell);
    await waitFor(() => expect(shell.subscribed("status")).toBe(1));

    shell.emit("status", baseStatus({ settings: { ...baseStatus().settings, hotkey: "Alt+E" } }));
    expect(await screen.findByText("Alt+E toggles")).toBeVisible();

    reply.resolve(baseStatus({ settings: { ...baseStatus().settings, hotkey: "Alt+G" } }));
    expect(await screen.findByText("Alt+G toggles")).toBeVisible();
  });
});

// A probe over one mutation instance that records which callbacks ran.
function CommandProbe({ requests, log }: { requests: Request[]; log: string[] }) {
  const { mutate } = useMutation(commandMutation);
  useEffect(() => {
    for (const [i, request] of requests.entries()) {
      mutate(request, {
        onSuccess: () => log.push(`success ${i}`),
        onError: (failure) => log.push(`error ${i}: ${String(failure)}`),
      });
    }
  }, [mutate, requests, log]);
  const status = useQuery(statusQuery).data;
  return <p>total {String(status?.totalSeconds)}</p>;
}

function renderWithClient(client: QueryClient, element: React.ReactElement) {
  return render(<QueryClientProvider client={client}>{element}</QueryClientProvider>);
}

describe("mutations", () => {
  test("replies land in arrival order; only the latest call's callbacks run", async () => {
    const shell = installFakeShell();
    const replies = shell.hold("command", 2);
    const log: string[] = [];
    const requests: Request[] = [
      { cmd: "on", length: { seconds: 900 } },
      { cmd: "on", length: { seconds: 1800 } },
    ];
    renderWithClient(createQueryClient(), <CommandProbe requests={requests} log={log} />);

    // Both calls are out at once, neither waits for the other.
    await waitFor(() =>
      expect(shell.callsOf("command")).toEqual(requests.map((request) => ({ request }))),
    );

    replies[1]!.resolve(timed(1800));
    expect(await screen.findByText("total 1800")).toBeVisible();
    replies[0]!.resolve(timed(900));
    expect(await screen.findByText("total 900")).toBeVisible();
    await settle();
    expect(log).toEqual(["success 1"]);
  });

  test("an older call's failure runs nothing; the latest call's failure runs its own callback", async () => {
    const shell = installFakeShell();
    const replies = shell.hold("command", 2);
    const log: string[] = [];
    renderWithClient(
      createQueryClient(),
      <CommandProbe requests={[{ cmd: "off" }, { cmd: "quit" }]} log={log} />,
    );
    await waitFor(() => expect(shell.callsOf("command")).toHaveLength(2));
    replies[0]!.reject("first failed");
    replies[1]!.reject("second failed");
    await waitFor(() => expect(log).toEqual(["error 1: second failed"]));
    await settle();
    expect(log).toEqual(["error 1: second failed"]);
    // A failure is never repeated.
    expect(shell.callsOf("command")).toHaveLength(2);
  });

  test("argument shapes: the request is wrapped, the sign-up keys are top-level", async () => {
    const shell = installFakeShell();
    shell.on("command", () => timed(60));
    shell.on("sign_up", () =>
      baseStatus({ settings: { ...baseStatus().settings, signup: "done" } }),
    );
    const client = createQueryClient();
    function Probe() {
      const command = useMutation(commandMutation).mutate;
      const signup = useMutation(signupMutation).mutate;
      useEffect(() => {
        command({ cmd: "extend", seconds: 900 });
        signup({ name: "Ada", email: "ada@example.org", consentText: "Yes." });
      }, [command, signup]);
      return null;
    }
    renderWithClient(client, <Probe />);
    await waitFor(() => expect(shell.callsOf("sign_up")).toHaveLength(1));
    expect(shell.callsOf("command")).toEqual([{ request: { cmd: "extend", seconds: 900 } }]);
    expect(shell.callsOf("sign_up")).toEqual([
      { name: "Ada", email: "ada@example.org", consentText: "Yes." },
    ]);
    await waitFor(() =>
      expect(client.getQueryData<Status>(STATUS_KEY)?.settings.signup).toBe("done"),
    );
  });

  test("an offline web view holds nothing back", async () => {
    const { shell, client } = await renderReadyPage();
    shell.on("command", () => timed(7200));
    network("offline");

    await userEvent.click(screen.getByRole("button", { name: "2 hours" }));
    await waitFor(() =>
      expect(shell.callsOf("command")).toEqual([
        { request: { cmd: "on", length: { seconds: 7200 } } },
      ]),
    );
    await waitFor(() => expect(client.getQueryData<Status>(STATUS_KEY)?.totalSeconds).toBe(7200));

    // Quit goes out at once as well.
    await userEvent.click(screen.getByRole("button", { name: "Quit" }));
    await waitFor(() => expect(shell.callsOf("command")).toHaveLength(2));
  });

  test("an offline web view does not hold a refetch back either", async () => {
    const shell = installFakeShell();
    shell.on("get_status", () => {
      throw "not yet";
    });
    renderPage(shell);
    await waitFor(() => expect(shell.callsOf("get_status")).toHaveLength(1));
    network("offline");
    shell.on("get_status", () => baseStatus());
    setVisibility("hidden");
    setVisibility("visible");
    expect(await screen.findByRole("main", { name: "Wakelantern" })).toBeVisible();
  });
});

describe("shell events", () => {
  function Subscriber({ onConfirmOff }: { onConfirmOff: () => void }) {
    useShellEvents(onConfirmOff);
    const status = useQuery({ ...statusQuery, enabled: false }).data;
    return <p>{status ? `total ${status.totalSeconds}` : "no status"}</p>;
  }

  test("subscribes once to each event for any window and follows them", async () => {
    const shell = installFakeShell();
    const onConfirmOff = vi.fn();
    const client = createQueryClient();
    const { rerender } = renderWithClient(client, <Subscriber onConfirmOff={onConfirmOff} />);
    await waitFor(() => expect(shell.callsOf("plugin:event|listen")).toHaveLength(2));
    for (const args of shell.callsOf("plugin:event|listen")) {
      expect(args).toEqual({
        event: expect.any(String),
        target: { kind: "Any" },
        handler: expect.any(Number),
      });
    }

    shell.emit("status", timed(600));
    expect(await screen.findByText("total 600")).toBeVisible();
    shell.emit("confirm-off", null);
    expect(onConfirmOff).toHaveBeenCalledTimes(1);

    // A new render with the same cache and handler keeps the subscriptions.
    rerender(
      <QueryClientProvider client={client}>
        <Subscriber onConfirmOff={onConfirmOff} />
      </QueryClientProvider>,
    );
    await settle();
    expect(shell.callsOf("plugin:event|listen")).toHaveLength(2);
    expect(shell.callsOf("plugin:event|unlisten")).toHaveLength(0);

    // A new handler subscribes anew, after cancelling the old subscriptions.
    rerender(
      <QueryClientProvider client={client}>
        <Subscriber onConfirmOff={() => {}} />
      </QueryClientProvider>,
    );
    await waitFor(() => expect(shell.callsOf("plugin:event|unlisten")).toHaveLength(2));
    await waitFor(() => expect(shell.callsOf("plugin:event|listen")).toHaveLength(4));
    expect(shell.subscribed("status")).toBe(1);
    expect(shell.subscribed("confirm-off")).toBe(1);
  });

  test("unmounting cancels each subscription, also one the shell has not confirmed yet", async () => {
    const shell = new FakeShell();
    const pending = deferred<void>();
    let listens = 0;
    const listen: Handler<"plugin:event|listen"> | undefined = shell.on(
      "plugin:event|listen",
      async (args) => {
        // The second subscription is confirmed only after the view is gone.
        if (listens++ === 1) await pending.promise;
        return listen!(args);
      },
    );
    installFakeShell(shell);
    const { unmount } = renderWithClient(
      createQueryClient(),
      <Subscriber onConfirmOff={() => {}} />,
    );
    await waitFor(() => expect(shell.subscribed("status")).toBe(1));
    unmount();
    await waitFor(() => expect(shell.callsOf("plugin:event|unlisten")).toHaveLength(1));

    pending.resolve();
    await waitFor(() => expect(shell.callsOf("plugin:event|unlisten")).toHaveLength(2));
    expect(shell.subscribed("status") + shell.subscribed("confirm-off")).toBe(0);
    expect(shell.callbackCount).toBe(0);
    for (const args of shell.callsOf("plugin:event|unlisten")) {
      expect(args).toEqual({ event: expect.any(String), eventId: expect.any(Number) });
    }
  });
});

test.each<[string, unknown, string]>([
  ["a text", "Could not save settings: disk full", "Could not save settings: disk full"],
  ["an empty text", "", ""],
  ["an error object", new Error("Boom."), "Boom."],
  ["null", null, "Something went wrong."],
  ["a number", 42, "Something went wrong."],
  ["a plain object", { message: "not an Error" }, "Something went wrong."],
  ["undefined", undefined, "Something went wrong."],
])("errorText of %s", (_name, failure, text) => {
  expect(errorText(failure)).toBe(text);
});

describe("ensureNotificationPermission", () => {
  test.each<[NotificationPermission, boolean | null, string[]]>([
    ["granted", true, []],
    ["denied", true, ["plugin:notification|request_permission"]],
    ["default", true, ["plugin:notification|is_permission_granted"]],
    [
      "default",
      false,
      ["plugin:notification|is_permission_granted", "plugin:notification|request_permission"],
    ],
    [
      "default",
      null,
      ["plugin:notification|is_permission_granted", "plugin:notification|request_permission"],
    ],
  ])("permission %s, shell says %s: calls %j", async (permission, shellAnswer, calls) => {
    const shell = installFakeShell();
    shell.on("plugin:notification|is_permission_granted", () => shellAnswer);
    (Notification as unknown as { permission: NotificationPermission }).permission = permission;
    await ensureNotificationPermission();
    expect(shell.calls.map((call) => call.cmd)).toEqual(calls);
  });

  test("a failing shell reaches the caller", async () => {
    const shell = installFakeShell();
    shell.on("plugin:notification|is_permission_granted", () => {
      throw "Command plugin:notification|is_permission_granted not allowed";
    });
    await expect(ensureNotificationPermission()).rejects.toBe(
      "Command plugin:notification|is_permission_granted not allowed",
    );
  });
});
