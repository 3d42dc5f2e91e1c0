#pragma once
// Duplicate groups and the automatic marking rule that both front ends use.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xRecords.h"

// Members in order of addition; the group refers to records it does not own.
class TGroup {
public:
  int Count() const { return static_cast<int>(Members.size()); }
  TFileData* Items(int index) const;
  // Appends the record, makes this its group and updates the figures.
  void Add(TFileData* record);
  // Removes the record's first occurrence when this is its group; the figures stay as they were.
  void Remove(TFileData* record);

  // The largest quality among the picture and MP3 members; 0 when there is none.
  std::int64_t MaxQuality = 0;
  // The latest time among all members; 0 while the group is empty.
  TDateTime NewestTime = 0;

private:
  std::vector<TFileData*> Members;
};

struct TMarkRules {
  bool PicQuality = true;  // mark pictures and MP3 files inferior in quality
  bool FileOlder = true;   // mark older plain files
};

// Whether a member is marked for removal: a picture or MP3 file of lower quality than the
// group's best, or a plain file older than the group's newest. Ties at the top stay unmarked,
// and so does a file of a reference folder.
bool AutoMarked(const TGroup& group, const TFileData& member, const TMarkRules& rules);

// Rules for the one member a group keeps, every other member marked. A later rule breaks the
// ties of an earlier one; the member order breaks what ties remain.
enum class TKeepRule : std::uint8_t { Newest, Oldest, Largest, Smallest, ShortestPath, LongestPath, BestQuality, FirstFolder };

// "newest,oldest,largest,smallest,shortest-path,longest-path,best-quality,first-folder", any of
// them in any order; false with the reason for an empty list or a name that is none of these.
bool ParseKeepRules(const std::string& list, std::vector<TKeepRule>& rules, std::string& error);

// How members are marked: by the keep rules when there are any, else automatically.
struct TMarking {
  TMarkRules Auto;
  std::vector<TKeepRule> Keep;
  // The searched folders in the order given, as the records' paths begin (first-folder).
  std::vector<std::string> Folders;
};

// The member the keep rules choose (the rules must not be empty): a file of a reference folder
// when the group has one. Files of reference folders are never marked.
int KeptMember(const TGroup& group, const TMarking& marking);
// By member: whether it is marked.
std::vector<bool> MarksOf(const TGroup& group, const TMarking& marking);

// Groups only of files in reference folders hold nothing to remove: they go.
void DropGroupsOfReferencesOnly(std::vector<std::unique_ptr<TGroup>>& groups);
