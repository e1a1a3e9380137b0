// The time-left bar's fill moves linearly to each new share over FILL_MS.
// The screen shows the fill's edge in whole device pixels, as the web view
// draws a box's edge, so the motion only has to be drawn at the moments the
// edge crosses into another pixel: during a one-hour session about once in
// 13 seconds. Drawing every frame of each second's 900 ms instead cost the
// web view and the application a seventh of a core for a change nobody sees.

export const FILL_MS = 900;

// Positions are fractions of the track, times milliseconds of
// performance.now().
export interface Motion {
  from: number;
  to: number;
  start: number;
}

export function position(motion: Motion, now: number): number {
  const progress = Math.min(1, Math.max(0, (now - motion.start) / FILL_MS));
  return motion.from + (motion.to - motion.from) * progress;
}

// The edge as drawn, as a fraction of the track: the nearest device pixel.
export function drawnEdge(fraction: number, trackPixels: number, pixelRatio: number): number {
  const devicePixels = trackPixels * pixelRatio;
  return Math.round(fraction * devicePixels) / devicePixels;
}

// When the drawn edge next moves after `now`, or null when it stays where it
// is for the rest of the motion.
export function nextMove(
  motion: Motion,
  now: number,
  trackPixels: number,
  pixelRatio: number,
): number | null {
  const devicePixels = trackPixels * pixelRatio;
  const here = Math.round(position(motion, now) * devicePixels);
  const end = Math.round(motion.to * devicePixels);
  if (here === end) return null;
  // Halfway into the neighbouring pixel, rounding takes the edge there.
  const crossing = here + (end > here ? 0.5 : -0.5);
  const from = motion.from * devicePixels;
  return motion.start + (FILL_MS * (crossing - from)) / (motion.to * devicePixels - from);
}
