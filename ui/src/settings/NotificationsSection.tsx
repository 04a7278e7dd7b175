import { SettingsRow, SettingsSwitch } from "../kit";
import { useSoundNotifications } from "./soundNotifications";

export function NotificationsSection() {
  const { soundEnabled, setSoundEnabled } = useSoundNotifications();
  return (
    <SettingsRow
      title="Sound notifications"
      description="Play a soft chime when a long-running agent task finishes in a terminal pane."
    >
      <SettingsSwitch aria-label="Sound notifications" checked={soundEnabled} onCheckedChange={setSoundEnabled} />
    </SettingsRow>
  );
}
