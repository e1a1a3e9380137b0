import { cva } from "class-variance-authority";
import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// A base look plus one look per selected variant of each dimension.
export const variantClasses = cva;

// Later parts win over earlier settings of the same style under the same
// condition; different styles, and the same style under other conditions,
// all stay.
export function mergeClasses(...parts: ClassValue[]): string {
  return twMerge(clsx(parts));
}
