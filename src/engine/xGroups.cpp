/*
 * Groups hold pointers to records they do not own, together with two running figures, the newest
 * time and the best quality; Add updates them and Remove leaves them alone. Marking either reads
 * those figures (AutoMarked) or ranks members by a chain of keep rules (KeptMember). MarksOf picks
 * one scheme per group: the keep rules when any are set, otherwise automatic marking.
 * DropGroupsOfReferencesOnly detaches the records of groups that hold nothing to remove before
 * destroying those groups.
 */
#include "xGroups.h"

#include <algorithm>
#include <array>
#include <utility>

#include "xAssert.h"

TFileData* TGroup::Items(int index) const {
  TS_ASSERT(index >= 0 && index < Count());
  return Members[static_cast<std::size_t>(index)];
}

void TGroup::Add(TFileData* record) {
  TS_ASSERT(record != nullptr);
  const bool first = Members.empty();
  Members.push_back(record);
  record->Group = this;
  // A record that is not judged by quality counts as 0, but only the first member's value is
  // stored unconditionally. Example: plain file first (MaxQuality 0), then a picture of quality
  // 500, gives 500; later plain files never lower it.
  const std::int64_t quality = record->JudgedByQuality() ? record->Quality() : 0;
  // The first member sets both figures outright, so a group emptied by Remove, whose figures are
  // stale, starts again from here.
  if (first) {
    NewestTime = record->DateTime();
    MaxQuality = quality;
    return;
  }
  NewestTime = std::max(NewestTime, record->DateTime());
  if (record->JudgedByQuality()) MaxQuality = std::max(MaxQuality, quality);
}

void TGroup::Remove(TFileData* record) {
  // A record that belongs to another group, or to none, is left alone. The back pointer is cleared
  // even when the record was not in Members.
  if (!record || record->Group != this) return;
  const auto found = std::find(Members.begin(), Members.end(), record);
  if (found != Members.end()) Members.erase(found);
  record->Group = nullptr;
}

bool AutoMarked(const TGroup& group, const TFileData& member, const TMarkRules& rules) {
  if (member.Reference) return false;
  // A member judged by quality is compared by quality only, never by time; with PicQuality off it
  // stays unmarked. Example: qualities 300, 500 and 500 mark only the 300.
  if (member.JudgedByQuality()) return rules.PicQuality && member.Quality() < group.MaxQuality;
  return rules.FileOlder && member.DateTime() < group.NewestTime;
}

namespace {

constexpr std::array<std::pair<const char*, TKeepRule>, 8> KeepRuleNames = {{
    {"newest", TKeepRule::Newest},
    {"oldest", TKeepRule::Oldest},
    {"largest", TKeepRule::Largest},
    {"smallest", TKeepRule::Smallest},
    {"shortest-path", TKeepRule::ShortestPath},
    {"longest-path", TKeepRule::LongestPath},
    {"best-quality", TKeepRule::BestQuality},
    {"first-folder", TKeepRule::FirstFolder},
}};

// The position of the first folder the path lies in; past every folder when none.
std::size_t FolderIndex(const std::string& path, const std::vector<std::string>& folders) {
  for (std::size_t i = 0; i < folders.size(); ++i) {
    std::string folder = folders[i];
    // The slash stops "/a/b" from matching "/a/bc/x". An empty folder becomes "/" and matches
    // every absolute path.
    if (folder.empty() || folder.back() != '/') folder += '/';
    if (path.compare(0, folder.size(), folder) == 0) return i;
  }
  return folders.size();
}

// What a rule prefers, as a value the kept member has the highest of. Times compare by the
// packed time first: records from a session have no nanoseconds.
using TPreference = std::pair<std::int64_t, std::int64_t>;
// The pairs compare lexicographically and the higher one wins, so negation turns "least" into
// "highest". Example: Smallest with sizes 10 and 20 gives -10 > -20, so the 10-byte file wins.
// FirstFolder maps folder 0 to 0 and folder 2 to -2, and a path in no listed folder ranks below
// all of them.
TPreference Preference(const TFileData& member, TKeepRule rule, const std::vector<std::string>& folders) {
  const auto length = static_cast<std::int64_t>(member.FileName.size());
  const TPreference time{member.Time, member.MTimeNs};
  switch (rule) {
    case TKeepRule::Newest: return time;
    case TKeepRule::Oldest: return {-time.first, -time.second};
    case TKeepRule::Largest: return {member.Size, 0};
    case TKeepRule::Smallest: return {-member.Size, 0};
    case TKeepRule::ShortestPath: return {-length, 0};
    case TKeepRule::LongestPath: return {length, 0};
    case TKeepRule::BestQuality: return {member.Quality(), 0};
    case TKeepRule::FirstFolder: return {-static_cast<std::int64_t>(FolderIndex(member.FileName, folders)), 0};
  }
  return {};
}

}  // namespace

bool ParseKeepRules(const std::string& list, std::vector<TKeepRule>& rules, std::string& error) {
  rules.clear();
  std::size_t start = 0;
  // The do-while reads at least one name, so an empty list, or an empty name from a trailing or
  // doubled comma, fails. Example: "newest,largest" gives "newest" with start 7, then find returns
  // npos, comma becomes 14 and the name is "largest"; start 15 ends the loop. Repeated names are
  // accepted.
  do {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string name = list.substr(start, comma - start);
    const auto found = std::find_if(KeepRuleNames.begin(), KeepRuleNames.end(),
                                    [&](const auto& entry) { return name == entry.first; });
    if (found == KeepRuleNames.end()) {
      error = "unknown keep rule \"" + name + "\" (newest, oldest, largest, smallest, shortest-path, longest-path, "
              "best-quality, first-folder)";
      // The rules are emptied on failure so the caller never keeps a partial list.
      rules.clear();
      return false;
    }
    rules.push_back(found->second);
    start = comma + 1;
  } while (start <= list.size());
  return true;
}

int KeptMember(const TGroup& group, const TMarking& marking) {
  TS_ASSERT(!marking.Keep.empty() && group.Count() > 0);
  // Each later member is compared only with the current winner, so among members that tie on every
  // rule the lowest index is kept.
  int kept = 0;
  for (int i = 1; i < group.Count(); ++i) {
    // A file of a reference folder is the one kept when the group has one.
    const bool reference = group.Items(i)->Reference;
    // Reference status settles the matter before any rule: a reference member replaces a winner
    // that is not one, and never the other way round. Among several references the rules choose.
    if (reference != group.Items(kept)->Reference) {
      if (reference) kept = i;
      continue;
    }
    for (const TKeepRule rule : marking.Keep) {
      const TPreference candidate = Preference(*group.Items(i), rule, marking.Folders);
      const TPreference best = Preference(*group.Items(kept), rule, marking.Folders);
      // The first rule on which the two differ decides, and a loss leaves the winner in place.
      if (candidate == best) continue;
      if (candidate > best) kept = i;
      break;
    }
  }
  return kept;
}

std::vector<bool> MarksOf(const TGroup& group, const TMarking& marking) {
  std::vector<bool> marks(static_cast<std::size_t>(group.Count()), false);
  // An empty group returns before KeptMember, whose assertion needs at least one member.
  if (group.Count() == 0) return marks;
  if (!marking.Keep.empty()) {
    // Every member that is not a reference is marked, then the kept one is cleared; a kept
    // reference was never marked.
    for (int i = 0; i < group.Count(); ++i) marks[static_cast<std::size_t>(i)] = !group.Items(i)->Reference;
    marks[static_cast<std::size_t>(KeptMember(group, marking))] = false;
    return marks;
  }
  for (int i = 0; i < group.Count(); ++i) marks[static_cast<std::size_t>(i)] = AutoMarked(group, *group.Items(i), marking.Auto);
  return marks;
}

void DropGroupsOfReferencesOnly(std::vector<std::unique_ptr<TGroup>>& groups) {
  std::erase_if(groups, [](const std::unique_ptr<TGroup>& group) {
    if (group->Count() == 0) return false;  // a session's group whose files are gone stays as it was
    for (int i = 0; i < group->Count(); ++i)
      if (!group->Items(i)->Reference) return false;
    // The records are detached before erase_if destroys the group, otherwise their Group pointers
    // would dangle.
    for (int i = 0; i < group->Count(); ++i) group->Items(i)->Group = nullptr;
    return true;
  });
}
