#pragma once
// The fixed texts of the code memory's queries, notes, registry and commands, in one place.
namespace brivane::memory::text {

// Notes.
inline constexpr const char* kNoteFieldsRequired = "kind, title and body are required";
inline constexpr const char* kSourceOutsideWorkspace = "source path is outside workspace";
inline constexpr const char* kNoteNotFound = "memory note not found";
inline constexpr const char* kExternalFieldsRequired = "kind, external_id and title are required";
inline constexpr const char* kExternalTooLarge = "external note exceeds size limits";
inline constexpr const char* kDuplicateExternalId = "duplicate external_id: ";  // + the id

// Registry.
inline constexpr const char* kInvalidWorkspaceId = "Invalid workspace ID";
inline constexpr const char* kInvalidWorkspaceFolder = "Invalid workspace folder: ";  // + the system's message
inline constexpr const char* kNotADirectory = "Workspace path is not a directory";
// "Workspace '<id>' has no folder"
inline constexpr const char* kNoFolderBefore = "Workspace '";
inline constexpr const char* kNoFolderAfter = "' has no folder";

// Commands.
inline constexpr const char* kWaitForIndexing = "Wait for DAVevaza indexing to finish before clearing all memory";
inline constexpr const char* kMemoryUpdated = "memory-updated";
inline constexpr const char* kSettingsFile = "davevaza-settings.json";

}  // namespace brivane::memory::text
