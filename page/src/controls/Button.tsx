import { buttonClasses, type ButtonVariant } from "./buttonClasses";
import { mergeClasses } from "./classes";
import { PlainButton, type PlainButtonProps } from "./PlainButton";

export interface ButtonProps extends Omit<PlainButtonProps, "className"> {
  variant?: ButtonVariant;
  className?: string;
}

export function Button({ variant, className, ...props }: ButtonProps) {
  return (
    <PlainButton
      data-slot="button"
      className={mergeClasses(buttonClasses({ variant }), className)}
      {...props}
    />
  );
}
