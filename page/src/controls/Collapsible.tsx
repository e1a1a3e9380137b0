import { Collapsible as BaseCollapsible } from "@base-ui/react/collapsible";
import type { ReactNode } from "react";

export interface CollapsibleProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  className?: string;
  children?: ReactNode;
}

// The open state is the caller's.
export function Collapsible({ onOpenChange, ...props }: CollapsibleProps) {
  return <BaseCollapsible.Root onOpenChange={(open) => onOpenChange(open)} {...props} />;
}

export function CollapsibleTrigger(props: { className?: string; children?: ReactNode }) {
  return <BaseCollapsible.Trigger type="button" {...props} />;
}

// In the document only while open, built anew at each opening.
export function CollapsiblePanel(props: { className?: string; children?: ReactNode }) {
  return <BaseCollapsible.Panel {...props} />;
}
