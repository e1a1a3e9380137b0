import type { ArgsParam, CommandName, EventName, ResultOf, ShellEvents } from "./contract";

// The shell installs this object into the page before the page's own script
// runs. Failures reject with the shell's text as a plain string.
export interface ShellBridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  callback(fn: (message: unknown) => void): number;
  uncallback(id: number): void;
}

declare global {
  interface Window {
    __wakelantern__?: ShellBridge;
  }
}

function bridge(): ShellBridge {
  const found = window.__wakelantern__;
  if (!found) throw new TypeError("window.__wakelantern__ is missing");
  return found;
}

// Every command gets an object of arguments, an empty one when it takes none.
function call<C extends CommandName>(
  shell: ShellBridge,
  cmd: C,
  ...args: ArgsParam<C>
): Promise<ResultOf<C>> {
  try {
    return shell.invoke(cmd, args[0] ?? {}) as Promise<ResultOf<C>>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<ResultOf<C>> {
  try {
    return call(bridge(), cmd, ...args);
  } catch (error) {
    return Promise.reject(error);
  }
}

interface EventMessage<E extends EventName> {
  payload: ShellEvents[E];
}

// Subscribes to a shell event sent to any window. Resolves, once the shell has
// confirmed the subscription, with the function that cancels it.
export async function listen<E extends EventName>(
  event: E,
  onPayload: (payload: ShellEvents[E]) => void,
): Promise<() => Promise<void>> {
  const shell = bridge();
  const handler = shell.callback((message) => onPayload((message as EventMessage<E>).payload));
  let eventId: number;
  try {
    eventId = await call(shell, "plugin:event|listen", { event, target: { kind: "Any" }, handler });
  } catch (error) {
    shell.uncallback(handler);
    throw error;
  }
  return async () => {
    shell.uncallback(handler);
    await call(shell, "plugin:event|unlisten", { event, eventId });
  };
}
