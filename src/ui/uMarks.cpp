/*
 * Holds two sets of pointers: the marked records and the groups whose marks are settled. Adopt
 * gives automatic marks only to a group not yet settled, while Set, KeepOne, Unmark and Invert
 * each settle the group they touch, so its marks are not recomputed later.
 */
#include "uMarks.h"

#include "xEngine.h"

void TMarks::Clear() {
  Marked_.clear();
  Adopted_.clear();
}

void TMarks::Adopt(const TGroup& group, const TMarkRules& rules) {
  // The insert fails for a group that is already settled, which leaves the user's marks alone.
  if (!Adopted_.insert(&group).second) return;
  for (int i = 0; i < group.Count(); ++i)
    if (AutoMarked(group, *group.Items(i), rules)) Set(*group.Items(i), true);
}

bool TMarks::Set(const TFileData& record, bool marked) {
  // Any single mark change settles the record's group.
  if (record.Group) Adopted_.insert(record.Group);
  if (!marked) {
    Marked_.erase(&record);
    return true;
  }
  // Unmarking always succeeds; only marking a reference file is refused.
  if (record.Reference) return false;
  Marked_.insert(&record);
  return true;
}

void TMarks::KeepOne(const TGroup& group, const TMarking& marking) {
  Adopted_.insert(&group);
  const std::vector<bool> marks = MarksOf(group, marking);
  for (int i = 0; i < group.Count(); ++i) Set(*group.Items(i), marks[static_cast<std::size_t>(i)]);
}

void TMarks::Unmark(const TGroup& group) {
  Adopted_.insert(&group);
  for (int i = 0; i < group.Count(); ++i) Marked_.erase(group.Items(i));
}

bool TMarks::Invert(const TGroup& group) {
  std::vector<const TFileData*> inverted;
  for (int i = 0; i < group.Count(); ++i) {
    const TFileData* member = group.Items(i);
    if (!member->Reference && !Marked(member)) inverted.push_back(member);
  }
  // Example: three members, none marked and none a reference, would give three inverted members,
  // so the call is refused. A reference member makes this case impossible.
  if (!inverted.empty() && static_cast<int>(inverted.size()) == group.Count()) return false;
  Unmark(group);
  Marked_.insert(inverted.begin(), inverted.end());
  return true;
}

void TMarks::Prune(const TEngine& engine) {
  std::unordered_set<const TFileData*> kept;
  // Records reaches marked pointers only through the engine's current groups, so pointers to
  // records that were freed drop out without being read.
  for (TFileData* record : Records(engine))
    if (!record->Reference) kept.insert(record);
  Marked_ = std::move(kept);
}

std::vector<TFileData*> TMarks::Records(const TEngine& engine) const {
  std::vector<TFileData*> records;
  if (Marked_.empty()) return records;
  for (int g = 0; g < engine.GroupCount(); ++g) {
    const TGroup& group = *engine.Groups(g);
    for (int i = 0; i < group.Count(); ++i)
      if (Marked(group.Items(i))) records.push_back(group.Items(i));
  }
  return records;
}
