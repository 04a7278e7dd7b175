/** The program's mark: two offset panes on a green field. */
export function AppLogo({ size = 18, className }: { size?: number; className?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" aria-hidden="true" className={className}>
      <rect x="2" y="2" width="20" height="20" rx="5" fill="var(--brand)" />
      <rect x="6" y="6" width="7" height="12" rx="1.5" fill="var(--brand-ink)" />
      <rect x="14.5" y="6" width="3.5" height="5" rx="1" fill="var(--brand-ink)" opacity="0.75" />
      <rect x="14.5" y="12.5" width="3.5" height="5.5" rx="1" fill="var(--brand-ink)" opacity="0.5" />
    </svg>
  );
}
