#pragma once
// The marks of the results on show: the files the user means to remove. The window keeps them
// for as long as it shows the results, so that a group shown again has the marks it had. A group
// gets the automatic marks the first time it is shown; its marks are the user's from then on.
// Files of reference folders are never marked.

#include <unordered_set>
#include <vector>

#include "xGroups.h"

class TEngine;
class TFileData;

class TMarks {
public:
  // Forgets every mark and every group: the records they name are about to go.
  void Clear();
  // The automatic marks for a group that has none of its own yet.
  void Adopt(const TGroup& group, const TMarkRules& rules);
  bool Marked(const TFileData* record) const { return Marked_.count(record) > 0; }
  int Count() const { return static_cast<int>(Marked_.size()); }
  // False, and nothing marked, for a file of a reference folder.
  bool Set(const TFileData& record, bool marked);
  // Every member marked but the one the marking keeps.
  void KeepOne(const TGroup& group, const TMarking& marking);
  void Unmark(const TGroup& group);
  // Marked members unmarked and the others marked, files of reference folders left alone.
  // False, and nothing changed, where that would mark every member: one must stay.
  bool Invert(const TGroup& group);
  // Keeps the marks of records that are still members of the engine's groups and not of
  // reference folders (after a removal freed some records, or a folder became a reference).
  void Prune(const TEngine& engine);
  // The marked records, in the engine's order of groups and members.
  std::vector<TFileData*> Records(const TEngine& engine) const;

private:
  std::unordered_set<const TFileData*> Marked_;
  std::unordered_set<const TGroup*> Adopted_;
};
