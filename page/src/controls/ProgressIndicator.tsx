import { Progress } from "@base-ui/react/progress";

// Its width is the bar's value in percent of the track, from the start edge.
export function ProgressIndicator(props: { className?: string }) {
  return <Progress.Indicator {...props} />;
}
