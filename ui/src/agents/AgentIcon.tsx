// Small marks for the agent tools, drawn here in each tool's colours; the terminal glyph for the
// plain shell and anything unknown.

import { SquareTerminal } from "lucide-react";

export interface AgentIconProps {
  id: string;
  className?: string;
}

export function AgentIcon({ id, className }: AgentIconProps) {
  const svg = (children: React.ReactNode, label: string) => (
    <svg viewBox="0 0 24 24" className={className} role="img" aria-label={label} data-agent-icon={id}>
      {children}
    </svg>
  );
  switch (id) {
    case "claude":
    case "claude-bypass":
      return svg(
        <g stroke="#d97757" strokeWidth="2.6" strokeLinecap="round">
          {[0, 30, 60, 90, 120, 150].map((a) => (
            <line key={a} x1="12" y1="3.5" x2="12" y2="20.5" transform={`rotate(${a} 12 12)`} />
          ))}
        </g>,
        "Claude",
      );
    case "codex":
      return svg(
        <>
          <rect x="2" y="2" width="20" height="20" rx="6" fill="#111827" />
          <path d="M7.5 9l3 3-3 3" fill="none" stroke="#f9fafb" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
          <path d="M12.5 15.5h4" stroke="#f9fafb" strokeWidth="2" strokeLinecap="round" />
        </>,
        "Codex",
      );
    case "gemini":
      return svg(
        <>
          <defs>
            <linearGradient id="agent-gemini" x1="0" y1="0" x2="1" y2="1">
              <stop offset="0" stopColor="#4f8cf7" />
              <stop offset="1" stopColor="#a66cf0" />
            </linearGradient>
          </defs>
          <path d="M12 2c.8 5.3 4.7 9.2 10 10-5.3.8-9.2 4.7-10 10-.8-5.3-4.7-9.2-10-10 5.3-.8 9.2-4.7 10-10z" fill="url(#agent-gemini)" />
        </>,
        "Gemini CLI",
      );
    case "pi":
      return svg(
        <>
          <rect x="2" y="2" width="20" height="20" rx="5" fill="#0f766e" />
          <path d="M6.5 8.5h11M10 8.5v8M14.5 8.5v6.5c0 1 .6 1.5 1.6 1.5" fill="none" stroke="#ecfeff" strokeWidth="2" strokeLinecap="round" />
        </>,
        "pi",
      );
    case "droid":
      return svg(
        <>
          <rect x="4" y="7" width="16" height="12" rx="4" fill="#f97316" />
          <circle cx="9.5" cy="13" r="1.6" fill="#fff7ed" />
          <circle cx="14.5" cy="13" r="1.6" fill="#fff7ed" />
          <path d="M12 7V4" stroke="#f97316" strokeWidth="2" strokeLinecap="round" />
        </>,
        "Droid",
      );
    case "opencode":
      return svg(
        <path d="M8 7l-5 5 5 5M16 7l5 5-5 5M13.5 5l-3 14" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />,
        "opencode",
      );
    default:
      return <SquareTerminal className={className} aria-label="Terminal" data-agent-icon={id} />;
  }
}
