import { Collapsible } from "@base-ui/react/collapsible";
import type { ReactNode } from "react";

export function CollapsibleTrigger(props: { className?: string; children?: ReactNode }) {
  return <Collapsible.Trigger type="button" {...props} />;
}
