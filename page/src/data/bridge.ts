// The shell installs this object into the page before the page's own script
// runs. Failures reject with the shell's text as a plain string.
export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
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
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

interface EventMessage {
  payload: unknown;
}

// Subscribes to a shell event sent to any window. Resolves, once the shell has
// confirmed the subscription, with the function that cancels it.
export async function listen(
  event: string,
  onPayload: (payload: unknown) => void,
): Promise<() => Promise<void>> {
  const shell = bridge();
  const handler = shell.callback((message) => onPayload((message as EventMessage).payload));
  let eventId: unknown;
  try {
    eventId = await shell.invoke("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler,
    });
  } catch (error) {
    shell.uncallback(handler);
    throw error;
  }
  return async () => {
    shell.uncallback(handler);
    await shell.invoke("plugin:event|unlisten", { event, eventId });
  };
}
