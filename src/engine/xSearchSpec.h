#pragma once
// What a search is asked to do: the options and the folders. The engine keeps the one the
// front end edits; a search copies it when it starts and reads nothing else while it runs.

#include <string>
#include <vector>

#include "xOptions.h"

struct TFolderEntry {
  std::string Path;
  bool Enabled = true;
  // Searched like the others, but its files are the originals: never marked, never acted on.
  bool Reference = false;
  bool operator==(const TFolderEntry&) const = default;
};

struct TSearchSpec {
  TCompOpts Options;
  std::vector<TFolderEntry> Folders;
};
