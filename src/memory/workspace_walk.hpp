#pragma once
// The gitignore-aware walk of a project folder: single-threaded, in directory-reading order,
// hidden entries included, links never followed, no depth or size limit.
//
// Ignore rules, from strongest to weakest: ".ignore" files; ".gitignore" files; the repository's
// "info/exclude"; git's global excludes file (core.excludesFile, else
// $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore). A deeper file's rule beats a shallower
// one's; within a file the last matching line decides. The three git sources apply only inside a
// git repository (a folder holding ".git", or below one). Ignore files in the folders above the
// walked folder apply too. An ignored folder is not entered.
#include <filesystem>
#include <functional>
#include <string>

namespace brivane::memory {

struct WalkEntry {
  enum class Kind { File, Error };
  Kind kind = Kind::File;
  std::string path;      // absolute path of a file (bytes)
  std::string relative;  // its path below the walked folder, '/' separators (bytes)
  std::string error;     // for an error item: the system's message
};

// Delivers every regular file that the rules do not ignore, and an error item for every folder
// that cannot be read (the walked folder itself included). Directories, links and other entries
// are not delivered.
void walk_workspace(const std::filesystem::path& root, const std::function<void(WalkEntry&&)>& visit);

}  // namespace brivane::memory
