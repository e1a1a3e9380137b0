import { vi } from "vitest";

// One real turn of the task queue. React renders from a message-channel task,
// which fake timers do not touch.
export function realTick(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
}

// Under fake timers: lets replies, batched cache notifications (zero-delay
// timers) and renders run, without moving the clock.
export async function flush(): Promise<void> {
  for (let round = 0; round < 4; round++) {
    await vi.advanceTimersByTimeAsync(0);
    await realTick();
  }
}

export async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await flush();
}

export function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

// Under real timers: a few turns of the task queue, so that every pending
// reply (a microtask) and every batched cache notification (a zero-delay
// timer) has run. For the checks that something did not happen.
export async function settle(): Promise<void> {
  for (let turn = 0; turn < 3; turn++) await new Promise((resolve) => setTimeout(resolve, 0));
}
