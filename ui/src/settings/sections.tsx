import { Bell, Bot, Brain, Camera, Info, Mic, type LucideIcon } from "lucide-react";
import type { ComponentType } from "react";
import { AiControlSettings } from "../ai-control/AiControlSettings";
import { MemorySettingsSection } from "../memory";
import { AboutSection } from "./AboutSection";
import { NotificationsSection } from "./NotificationsSection";
import { ScreenshotSettings } from "../screenshots/ScreenshotSettings";
import { SpeechToTextSettings } from "../dictation/SpeechToTextSettings";

export type SettingsSectionId = "ai" | "memory" | "notifications" | "stt" | "screenshots" | "about";

export interface SettingsSection {
  id: SettingsSectionId;
  label: string;
  icon: LucideIcon;
  /** The section's content; null while its subsystem has not put one here. */
  content: ComponentType | null;
}

// Each subsystem's settings section takes its place here: the agent control server's AiControlSettings,
// the code memory's MemorySettingsSection, and voice and screen capture's SpeechToTextSettings and
// ScreenshotSettings.
export const settingsSections: readonly SettingsSection[] = [
  { id: "ai", label: "AI Control", icon: Bot, content: AiControlSettings },
  { id: "memory", label: "DAVevaza", icon: Brain, content: MemorySettingsSection },
  { id: "notifications", label: "Notifications", icon: Bell, content: NotificationsSection },
  { id: "stt", label: "Speech to Text", icon: Mic, content: SpeechToTextSettings },
  { id: "screenshots", label: "Screenshots", icon: Camera, content: ScreenshotSettings },
  { id: "about", label: "About", icon: Info, content: AboutSection },
];
