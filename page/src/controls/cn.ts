import { type ClassValue, clsx } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins looks in order. A later part wins over an earlier setting of the
// same style under the same condition; different styles, and the same style
// under other conditions, all stay.
export function cn(...parts: ClassValue[]): string {
  return twMerge(clsx(parts));
}
