import { cva, type VariantProps } from "class-variance-authority";
import { type ComponentProps, createElement } from "react";
import { cn } from "./cn";

const panelClasses = cva("mt-3 rounded-(--chip-radius)", {
  variants: {
    tone: { fill: "bg-fill", strong: "bg-fill-strong" },
    // Lines of small text with their buttons, or a list whose rows set their
    // own text.
    holds: { text: "p-[10px] text-xs text-label", list: "px-[10px] py-2" },
  },
  defaultVariants: { tone: "fill", holds: "text" },
});

export interface PanelProps extends ComponentProps<"form">, VariantProps<typeof panelClasses> {
  as?: "div" | "section" | "form";
}

// A box with round corners, set off from the popover's surface by its fill,
// below the section before it.
export function Panel({ as = "div", tone, holds, className, ...props }: PanelProps) {
  return createElement(as, { className: cn(panelClasses({ tone, holds }), className), ...props });
}
