import { Progress } from "@base-ui/react/progress";
import type { ReactNode } from "react";

export function ProgressTrack(props: { className?: string; children?: ReactNode }) {
  return <Progress.Track {...props} />;
}
