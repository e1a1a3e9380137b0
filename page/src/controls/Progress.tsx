import { Progress } from "@base-ui/react/progress";
import { cva } from "class-variance-authority";
import type { ReactNode } from "react";
import { cn } from "./cn";

// The fill of the page's progress bars, in the accent colour from the start
// edge: either as wide as the value, or as wide as the track and scaled by
// whoever moves it.
export const progressFillClasses = cva("block h-full bg-accent", {
  variants: {
    motion: { width: "", scale: "w-full origin-left" },
  },
  defaultVariants: { motion: "width" },
});

export function ProgressTrack(props: { className?: string; children?: ReactNode }) {
  return <Progress.Track {...props} />;
}

// Its width is the bar's value in percent of the track, from the start edge.
export function ProgressIndicator(props: { className?: string }) {
  return <Progress.Indicator {...props} />;
}

export interface ProgressBarProps {
  value: number;
  "aria-label": string;
  className?: string;
  // A fill drawn by the caller in place of the indicator.
  children?: ReactNode;
}

// A thin track with round ends and the fill inside. The value is held to
// 0..100 for both the fill and what assistive technology reads; the value
// text is the whole percentage in the web view's format.
export function ProgressBar({ value, className, children, ...props }: ProgressBarProps) {
  const held = Number.isNaN(value) ? 0 : Math.min(100, Math.max(0, value));
  return (
    <Progress.Root value={held} className={className} {...props}>
      <ProgressTrack className="h-[3px] overflow-hidden rounded-full bg-fill">
        {children ?? <ProgressIndicator className={cn(progressFillClasses())} />}
      </ProgressTrack>
    </Progress.Root>
  );
}
