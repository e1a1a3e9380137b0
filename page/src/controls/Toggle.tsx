import { Toggle as BaseToggle } from "@base-ui/react/toggle";
import type { ComponentProps } from "react";

export interface ToggleProps extends Omit<ComponentProps<typeof BaseToggle>, "pressed" | "type"> {
  pressed: boolean;
}

// A two-state button whose pressed look is the caller's: a press only reports
// the state asked for.
export function Toggle(props: ToggleProps) {
  return <BaseToggle type="button" {...props} />;
}
