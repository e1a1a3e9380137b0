import type { ComponentProps } from "react";

// A one-line native input that keeps its own value; a ref reaches the input.
export function TextInput(props: ComponentProps<"input">) {
  return <input {...props} />;
}
