import { METER_BAR_GAP_PX, METER_BAR_MS, METER_BAR_WIDTH_PX, METER_WEIGHTS, meterBarHeight } from "./dictationRules";

/** Twelve red bars whose heights follow the microphone's level. */
export function AudioLevelMeter({ level }: { level: number }) {
  return (
    <div data-slot="audio-level-meter" className="flex h-8 items-center" style={{ gap: METER_BAR_GAP_PX }} aria-hidden>
      {METER_WEIGHTS.map((w, i) => (
        <span
          key={i}
          className="rounded-full bg-destructive"
          style={{
            width: METER_BAR_WIDTH_PX,
            height: meterBarHeight(level, w),
            transition: `height ${METER_BAR_MS}ms ease-out`,
          }}
        />
      ))}
    </div>
  );
}
