import { Progress } from "@base-ui/react/progress";
import type { ReactNode } from "react";

export interface ProgressBarProps {
  value: number;
  "aria-label": string;
  className?: string;
  children?: ReactNode;
}

// The value is held to 0..100 for both the fill and what assistive technology
// reads; the value text is the whole percentage in the web view's format.
export function ProgressBar({ value, children, ...props }: ProgressBarProps) {
  const held = Number.isNaN(value) ? 0 : Math.min(100, Math.max(0, value));
  return (
    <Progress.Root value={held} {...props}>
      {children}
    </Progress.Root>
  );
}
