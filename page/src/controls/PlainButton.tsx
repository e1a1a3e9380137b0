import { Button as BaseButton } from "@base-ui/react/button";
import type { ComponentProps } from "react";

export type PlainButtonProps = ComponentProps<typeof BaseButton>;

// A native button without a look. Disabled means natively disabled: no focus,
// no clicks, and none of the caller's click or key handlers run.
export function PlainButton({ type = "button", ...props }: PlainButtonProps) {
  return <BaseButton type={type} {...props} />;
}
