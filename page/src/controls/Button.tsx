import { cva, type VariantProps } from "class-variance-authority";
import { cn } from "./cn";
import { PlainButton, type PlainButtonProps } from "./PlainButton";

export const buttonClasses = cva(
  "cursor-default border-0 font-page focus-visible:outline-2 focus-visible:outline-offset-2 " +
    "focus-visible:outline-accent data-disabled:opacity-40",
  {
    variants: {
      variant: {
        chip:
          "h-8 rounded-(--chip-radius) bg-fill p-0 text-[13px] font-semibold text-label tabular-nums " +
          "hover:not-data-disabled:bg-fill-strong",
        ghost: "h-7 rounded-md bg-transparent px-3 text-xs font-semibold text-label hover:bg-fill",
        primary: "h-7 rounded-md bg-accent px-3 text-xs font-semibold text-on-accent",
        link: "self-start bg-transparent p-0 text-xs font-normal text-secondary hover:text-label",
      },
    },
    defaultVariants: { variant: "chip" },
  },
);

export type ButtonVariant = NonNullable<VariantProps<typeof buttonClasses>["variant"]>;

export interface ButtonProps extends Omit<PlainButtonProps, "className"> {
  variant?: ButtonVariant;
  className?: string;
}

export function Button({ variant, className, ...props }: ButtonProps) {
  return (
    <PlainButton
      data-slot="button"
      className={cn(buttonClasses({ variant }), className)}
      {...props}
    />
  );
}
