import { Switch as BaseSwitch } from "@base-ui/react/switch";
import { cva } from "class-variance-authority";
import type { ComponentProps } from "react";
import { cn } from "./cn";

const trackClasses = cva(
  "relative inline-block shrink-0 cursor-default rounded-full transition-colors duration-180 " +
    "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent",
  {
    variants: {
      size: {
        hero:
          "h-7 w-[46px] bg-switch-off data-checked:bg-accent " +
          "windows:h-[22px] windows:w-[44px] windows:border-[1.5px] windows:border-secondary " +
          "windows:bg-transparent windows:data-checked:border-0 windows:data-checked:bg-accent",
        row: "h-[19px] w-8 bg-switch-off data-checked:bg-accent",
      },
    },
    defaultVariants: { size: "row" },
  },
);

const thumbClasses = cva("absolute block rounded-full transition-transform duration-200", {
  variants: {
    size: {
      hero:
        "top-[2px] left-[2px] size-6 bg-white shadow-[0_1px_3px_rgb(0_0_0/0.22)] " +
        "data-checked:translate-x-[18px] " +
        "windows:top-[2.5px] windows:left-[3px] windows:size-[14px] windows:bg-secondary " +
        "windows:shadow-none windows:data-checked:top-1 windows:data-checked:left-1 " +
        "windows:data-checked:translate-x-[22px] windows:data-checked:bg-white",
      row:
        "top-[2px] left-[2px] size-[15px] bg-white shadow-[0_1px_2px_rgb(0_0_0/0.2)] " +
        "data-checked:translate-x-[13px]",
    },
  },
  defaultVariants: { size: "row" },
});

export interface SwitchProps
  extends Omit<
    ComponentProps<typeof BaseSwitch.Root>,
    "checked" | "onCheckedChange" | "className"
  > {
  size?: "hero" | "row";
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  className?: string;
}

// The checked state is the caller's: a click reports the state asked for and
// the switch moves only when the caller passes it back.
export function Switch({ size, checked, onCheckedChange, className, ...props }: SwitchProps) {
  return (
    <BaseSwitch.Root
      data-slot="switch"
      checked={checked}
      onCheckedChange={(next) => onCheckedChange(next)}
      className={cn(trackClasses({ size }), className)}
      {...props}
    >
      <BaseSwitch.Thumb className={thumbClasses({ size })} />
    </BaseSwitch.Root>
  );
}
