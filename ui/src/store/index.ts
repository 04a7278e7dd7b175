export { readStore, writeStore, removeStore, hydrateStore, isLegacyStoreKey, storeWritesHeld } from "./storeMirror";
