export {
  DEFAULT_MEMORY_SETTINGS,
  errorText,
  memoryApi,
  type ContextPacket,
  type MemoryEdge,
  type MemoryGraph,
  type MemoryNode,
  type MemorySettings,
  type MemorySource,
  type MemoryStatus,
} from "./memoryApi";
export { MemorySettingsSection } from "./MemorySettingsSection";
export { clampFileSizeKb } from "./settingsRules";
