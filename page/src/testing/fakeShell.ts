import type { ShellBridge } from "../data/bridge";
import type { ArgsOf, CommandName, EventName, ResultOf, ShellEvents } from "../data/contract";
import type { AppInfo, Status } from "../data/types";

// A stand-in for the desktop shell's page-side bridge: it records every call,
// answers each command through a handler that a test (or the dev server) can
// replace, and delivers events to the page's subscriptions. A handler answers
// by returning a value or a promise; it fails a call by throwing or rejecting
// with the failure text, as the real shell does.

export type Handler<C extends CommandName> = (
  args: ArgsOf<C>,
) => ResultOf<C> | Promise<ResultOf<C>>;

type Handlers = { [C in CommandName]?: Handler<C> };

export interface Call {
  cmd: string;
  args: object;
}

interface Subscription {
  event: EventName;
  handler: number;
}

export function baseStatus(overrides: Partial<Status> = {}): Status {
  return {
    active: false,
    session: false,
    forever: false,
    remainingSeconds: null,
    totalSeconds: null,
    endsAt: null,
    commands: [],
    startAtLogin: false,
    settings: {
      keepDisplayAwake: true,
      stopOnBattery: false,
      activateAtLaunch: false,
      notifyOnEnd: false,
      defaultSeconds: 3600,
      hotkey: "Ctrl+Alt+C",
      installUpdates: false,
      shareUsage: true,
      signup: "skipped",
    },
    update: null,
    ...overrides,
  };
}

// A session with a time limit, `remainingSeconds` of `totalSeconds` left.
export function timedStatus(totalSeconds: number, remainingSeconds = totalSeconds): Status {
  return baseStatus({
    active: true,
    session: true,
    remainingSeconds,
    totalSeconds,
    endsAt: 2_000_000_000,
  });
}

export const LINUX_APP_INFO: AppInfo = { platform: "linux", version: "0.3.0", edition: "direct" };

export class FakeShell implements ShellBridge {
  readonly calls: Call[] = [];
  private readonly handlers: Handlers = {};
  private readonly callbacks = new Map<number, (message: unknown) => void>();
  private readonly subscriptions = new Map<number, Subscription>();
  private nextId = 1;

  constructor(status: Status = baseStatus(), appInfo: AppInfo = LINUX_APP_INFO) {
    this.on("get_status", () => status);
    this.on("app_info", () => appInfo);
    this.on("hide_popover", () => null);
    this.on("resize_popover", () => null);
    this.on("plugin:notification|is_permission_granted", () => true);
    this.on("plugin:notification|request_permission", () => "granted");
    this.on("plugin:event|listen", ({ event, handler }) => {
      const eventId = this.nextId++;
      this.subscriptions.set(eventId, { event, handler });
      return eventId;
    });
    this.on("plugin:event|unlisten", ({ eventId }) => {
      this.subscriptions.delete(eventId);
      return null;
    });
  }

  // Replaces how `cmd` is answered; returns the handler it replaced.
  on<C extends CommandName>(cmd: C, handler: Handler<C>): Handler<C> | undefined {
    const previous = this.handlers[cmd];
    (this.handlers as Record<C, Handler<C>>)[cmd] = handler;
    return previous;
  }

  // The next `count` calls of `cmd` are answered when the test settles them,
  // in whatever order it chooses.
  hold<C extends CommandName>(cmd: C, count: number): Deferred<ResultOf<C>>[] {
    const replies = Array.from({ length: count }, () => deferred<ResultOf<C>>());
    let next = 0;
    this.on(cmd, () => {
      const reply = replies[next++];
      if (!reply) throw `no reply held for call ${next} of ${cmd}`;
      return reply.promise;
    });
    return replies;
  }

  // What the page's bridge call reaches: any name, as in the real shell,
  // which answers a name it does not know with its own text.
  invoke(cmd: string, args: object = {}): Promise<unknown> {
    this.calls.push({ cmd, args: structuredClone(args) });
    const handler = (this.handlers as Record<string, (args: unknown) => unknown>)[cmd];
    if (!handler) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (failure) {
      return Promise.reject(failure);
    }
  }

  callback(fn: (message: unknown) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, fn);
    return id;
  }

  uncallback(id: number): void {
    this.callbacks.delete(id);
  }

  // Delivers one event to every subscription of that name, as the shell does.
  emit<E extends EventName>(event: E, payload: ShellEvents[E]): void {
    for (const [id, subscription] of [...this.subscriptions]) {
      if (subscription.event !== event) continue;
      this.callbacks.get(subscription.handler)?.({ event, id, payload });
    }
  }

  // The page-side callbacks still registered, and the shell's subscriptions.
  get callbackCount(): number {
    return this.callbacks.size;
  }

  subscribed(event: EventName): number {
    return [...this.subscriptions.values()].filter((s) => s.event === event).length;
  }

  callsOf<C extends CommandName>(cmd: C): ArgsOf<C>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args as ArgsOf<C>);
  }
}

// The shell's own Notification object: the permission starts as "default" and
// is read from the shell at load; asking goes through the shell as well.
export function shellNotification(shell: ShellBridge) {
  return class ShellNotification {
    static permission: NotificationPermission = "default";

    static async requestPermission(): Promise<NotificationPermission> {
      const answer = await shell.invoke("plugin:notification|request_permission", {});
      ShellNotification.permission =
        answer === "granted" || answer === "denied" ? answer : "default";
      return ShellNotification.permission;
    }

    constructor(title: string, options: { body?: string } = {}) {
      void shell.invoke("plugin:notification|notify", { title, body: options.body });
    }
  };
}

export function installFakeShell(shell: FakeShell = new FakeShell()): FakeShell {
  window.__wakelantern__ = shell;
  Object.defineProperty(window, "Notification", {
    configurable: true,
    writable: true,
    value: shellNotification(shell),
  });
  return shell;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (failure: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
