export {
  readStore,
  readStoreText,
  writeStore,
  removeStore,
  hydrateStore,
  isLegacyStoreKey,
  storeWritesHeld,
} from "./storeMirror";
