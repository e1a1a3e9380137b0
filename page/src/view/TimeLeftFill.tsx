import { useLayoutEffect, useRef } from "react";
import { progressFillClasses } from "../controls/Progress";
import { type Motion, drawnEdge, nextMove, position } from "./fillMotion";
import { usePageVisible } from "./usePageVisible";

// Never more often than the screen shows a frame.
const FRAME_MS = 1000 / 60;

interface FillState {
  motion: Motion | null;
  visible: boolean;
  drawn: string;
  timer: number | undefined;
}

// The fill of the time-left bar: as wide as the track and scaled from its
// start edge to `share` percent, moving to each new share over 900 ms,
// linearly. Scaling moves it without laying out the page again, and the
// scale is written only when the drawn edge moves a pixel (see fillMotion).
// A share that arrives while the page is hidden, or at a show, is where the
// bar has got to meanwhile: it is drawn there at once.
export function TimeLeftFill({ share }: { share: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const state = useRef<FillState>({ motion: null, visible: false, drawn: "", timer: undefined });
  const visible = usePageVisible();

  useLayoutEffect(() => {
    const fill = ref.current;
    if (!fill) return;
    const s = state.current;
    const now = performance.now();
    const to = Math.min(100, Math.max(0, share)) / 100;
    const track = fill.parentElement?.getBoundingClientRect().width ?? 0;
    const ratio = window.devicePixelRatio || 1;
    const moves = s.motion !== null && s.visible && visible && track > 0;
    const motion = { from: moves && s.motion ? position(s.motion, now) : to, to, start: now };
    s.motion = motion;
    s.visible = visible;

    const draw = () => {
      const at = performance.now();
      const edge = track > 0 ? drawnEdge(position(motion, at), track, ratio) : to;
      const transform = `scaleX(${edge})`;
      if (transform !== s.drawn) fill.style.transform = s.drawn = transform;
      const next = track > 0 ? nextMove(motion, at, track, ratio) : null;
      if (next !== null)
        s.timer = window.setTimeout(draw, Math.max(FRAME_MS, Math.floor(next - at) + 1));
    };
    draw();
    return () => window.clearTimeout(s.timer);
  }, [share, visible]);

  return <div ref={ref} className={progressFillClasses({ motion: "scale" })} />;
}
