import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/**
 * Joins class inputs (strings, lists, maps from class to condition; empty and false ones are
 * skipped) and resolves conflicting utility classes so that the later one wins.
 */
export function mergeClassNames(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
