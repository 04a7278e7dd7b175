// The tile that stands for a space wherever spaces are shown: its icon, or its colour and initial.

import type { CSSProperties } from "react";
import { mergeClassNames } from "../kit/mergeClassNames";
import { spaceColor, spaceInitial } from "./spaceModel";

export interface SpaceBadgeProps {
  name: string;
  hue: number;
  iconDataUrl?: string | null;
  /** Side length in px. */
  size: number;
  /** Corner radius in px; a quarter of the size when not given. */
  radius?: number;
  /** Font size of the initial in px; 40 % of the size when not given. */
  fontSize?: number;
  className?: string;
  style?: CSSProperties;
}

export function SpaceBadge({ name, hue, iconDataUrl, size, radius, fontSize, className, style }: SpaceBadgeProps) {
  const box: CSSProperties = { width: size, height: size, borderRadius: radius ?? size / 4, ...style };
  if (iconDataUrl) {
    return (
      <span data-slot="space-badge" className={mergeClassNames("block shrink-0 overflow-hidden", className)} style={box}>
        <img src={iconDataUrl} alt="" draggable={false} className="h-full w-full object-cover" />
      </span>
    );
  }
  return (
    <span
      data-slot="space-badge"
      className={mergeClassNames("flex shrink-0 items-center justify-center font-bold text-white select-none", className)}
      style={{ ...box, background: spaceColor(hue), fontSize: fontSize ?? Math.round(size * 0.4) }}
    >
      {spaceInitial(name)}
    </span>
  );
}
