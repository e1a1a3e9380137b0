import { Collapsible } from "@base-ui/react/collapsible";
import type { ReactNode } from "react";

// In the document only while open, built anew at each opening.
export function CollapsiblePanel(props: { className?: string; children?: ReactNode }) {
  return <Collapsible.Panel {...props} />;
}
