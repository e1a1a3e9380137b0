import type { ComponentProps } from "react";
import { cn } from "./cn";

// The look of a field: the text inputs and the hot-key recorder.
export const fieldClasses =
  "h-[26px] rounded-md border-0 bg-fill-strong px-2 font-page text-[13px] text-label outline-none";

// As wide as its container. The focus ring, and the danger ring of a field
// with a message, which comes later in the sheet and so wins.
const INPUT = "w-full focus:ring-2 focus:ring-accent aria-invalid:ring-2 aria-invalid:ring-danger";

// A one-line native input that keeps its own value; a ref reaches the input.
export function TextInput({ className, ...props }: ComponentProps<"input">) {
  return <input className={cn(fieldClasses, INPUT, className)} {...props} />;
}
