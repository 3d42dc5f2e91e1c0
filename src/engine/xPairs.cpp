// The comparison phase. The plain loop decides every pair (r, c), c < r. The candidate loop
// decides, in the same order, only the pairs that can be duplicates, and reports the same
// status and progress: a pair of different sizes can only be a duplicate when it is decided
// by pictures or tags rather than by content, and two tags can only match when they share the
// folded text of one field.

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "xMP3.h"
#include "xPictureFilter.h"
#include "xSearchRun.h"

namespace {

// What a record's digest tells at a glance: 0 while it has none; equal digests give equal keys.
std::uint64_t DigestKey(const TFileData& record) {
  if (!record.HasDigest()) return 0;
  std::uint64_t key;
  std::memcpy(&key, record.Digest.Bytes.data(), sizeof key);
  return (key ^ std::uint64_t{record.Digest.Length} << 56) | 1;
}

}  // namespace

bool TSearchRun::IsDuplicate(TFileData& a, TFileData& b, bool memberCheck) {
  return Judge_.Decide(a, b, memberCheck, [this](TFileData& x, TFileData& y) { return ContentEqual(x, y); });
}

bool TSearchRun::DecidePair(TFileData* a, TFileData* b, bool scored) {
  if (b->Failed) return true;
  // A scored pair has only the rest of the decision left: its records may have failed since
  // they were scored (a content comparison earlier in the row reads the row's file).
  const bool duplicate = scored ? TPairJudge::Admits(*a, *b) : IsDuplicate(*a, *b, false);
  if (duplicate) AddPair(a, b);
  if (!Stopped_) return true;
  LastError_ = "Comparison aborted";
  return false;
}

bool TSearchRun::FinishRow(const std::string& status, int r, int n) {
  SetStatus(status + std::to_string(r) + " out of " + std::to_string(n));
  SetProgress(static_cast<double>(r) / (n - 1));
  if (!Stopped_) return true;
  // A stop that arrives while the progress is shown ends the search as one inside a row does.
  if (LastError_.empty() && r < n - 1) LastError_ = "Comparison aborted";
  return false;
}

void TSearchRun::CompareAllPairsPlain(int n) {
  for (int r = 1; r < n; ++r) {
    TFileData* a = Files(r);
    if (a->Failed) continue;
    for (int c = 0; c < r; ++c)
      if (!DecidePair(a, Files(c))) break;
    if (!FinishRow("Comparing : ", r, n)) break;
  }
}

void TSearchRun::CompareAllPairsCandidates(int n) {
  // Earlier records by size, by tag field, and the earlier pictures.
  std::unordered_map<std::int64_t, std::vector<int>> bySize;
  std::unordered_map<std::string, std::vector<int>> byTagField;
  std::vector<int> others;
  std::vector<int> candidates;
  // Earlier pictures whose pair with this one cannot reach the threshold are left out.
  std::unique_ptr<TPictureFilter> filter;
  if (Judge_.ComparesPictures()) {
    std::vector<const TFileData*> records(static_cast<std::size_t>(n), nullptr);
    for (int i = 0; i < n; ++i)
      if (Files(i)->Kind() == TRecordKind::Picture) records[static_cast<std::size_t>(i)] = Files(i);
    filter = std::make_unique<TPictureFilter>(records, Judge_.Variants(), Judge_.Threshold(false), true);
    PictureFilter_ = filter.get();
  }
  // The earlier records at a glance, so that most pairs of one size are turned down without
  // touching the records: two known digests that differ decide the pair as IsDuplicate would,
  // and leave nothing behind.
  std::vector<std::uint64_t> digestKeys(static_cast<std::size_t>(std::max(n, 0)));
  std::vector<TPairRule> rules(digestKeys.size());
  auto enter = [&](int index) {
    const TFileData* record = Files(index);
    bySize[record->Size].push_back(index);
    digestKeys[static_cast<std::size_t>(index)] = DigestKey(*record);
    rules[static_cast<std::size_t>(index)] = Judge_.RuleOf(*record);
    if (rules[static_cast<std::size_t>(index)] == TPairRule::Tags)
      for (const std::string& key : TagKeys(static_cast<const TMP3Data*>(record)->Tag)) byTagField[key].push_back(index);
  };
  PrefetchDigests();
  {
    std::map<std::pair<std::uint64_t, std::uint64_t>, const TFileData*> first;
    SharedIdentities_.clear();
    for (int i = 0; i < n; ++i) {
      const TFileData* record = Files(i);
      if (!record->Identity.Known()) continue;
      const auto [at, fresh] = first.try_emplace({record->Identity.Device, record->Identity.Inode}, record);
      if (!fresh) {
        SharedIdentities_.insert(at->second);
        SharedIdentities_.insert(record);
      }
    }
  }
  FailedJoins_ = std::make_unique<TFailedJoins>();
  if (n > 0) enter(0);
  for (int r = 1; r < n; ++r) {
    TFileData* a = Files(r);
    if (!a->Failed) {
      candidates.clear();
      const std::uint64_t digestKey = DigestKey(*a);
      const TPairRule rule = Judge_.RuleOf(*a);
      if (const auto same = bySize.find(a->Size); same != bySize.end())
        for (const int c : same->second) {
          const auto at = static_cast<std::size_t>(c);
          if (rule != TPairRule::Content && rules[at] == rule) continue;  // decided by pictures or tags
          if (digestKey != 0 && digestKeys[at] != 0 && digestKeys[at] != digestKey) continue;
          candidates.push_back(c);
        }
      // The pairs decided otherwise than by content, merged in index order. Pictures come one
      // at a time, so that once this one is grouped the grouped ones are passed over.
      if (rule == TPairRule::Tags) {
        others.clear();
        for (const std::string& key : TagKeys(static_cast<const TMP3Data*>(a)->Tag))
          if (const auto same = byTagField.find(key); same != byTagField.end())
            others.insert(others.end(), same->second.begin(), same->second.end());
        std::sort(others.begin(), others.end());
        const auto middle = static_cast<std::ptrdiff_t>(candidates.size());
        candidates.insert(candidates.end(), others.begin(), others.end());
        std::inplace_merge(candidates.begin(), candidates.begin() + middle, candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      }
      const bool pictures = rule == TPairRule::Pictures;
      if (pictures) filter->BeginRow(r);
      int picture = pictures ? filter->Next(a->Group != nullptr) : -1;
      for (std::size_t next = 0;;) {
        int c;
        bool scored = false;  // by the filter: then its score reaches the threshold
        if (next < candidates.size() && (picture < 0 || candidates[next] <= picture)) {
          c = candidates[next++];
          if (c == picture) {
            scored = filter->Scored();
            picture = -2;
          }
        } else if (picture >= 0) {
          c = picture;
          scored = filter->Scored();
          picture = -2;
        } else {
          break;
        }
        if (!DecidePair(a, Files(c), scored)) break;
        if (filter && a->Group) filter->NoteGrouped(r);
        if (filter && Files(c)->Group) filter->NoteGrouped(c);
        if (picture == -2) picture = filter->Next(a->Group != nullptr);
      }
      if (!FinishRow("Comparing : ", r, n)) break;
    }
    enter(r);
  }
  FailedJoins_.reset();
  SharedIdentities_.clear();
  PictureFilter_ = nullptr;
  if (filter) {
    filter->Finish();
    Stats_.PicturePairs = filter->Stats().Pairs;
    Stats_.PicturePairsSkipped = filter->Stats().Grouped + filter->Stats().Scored;
    Stats_.PicturePairsBelow = filter->Stats().Scored;
  }
}

void TSearchRun::CompareWithSample(int n) {
  TFileData* sample = Files(0);
  TGroup* group = nullptr;
  for (int r = 1; r < n; ++r) {
    TFileData* candidate = Files(r);
    if (candidate->Failed) continue;
    if (IsDuplicate(*sample, *candidate, false)) {
      if (!group) {
        Lent_.Groups.push_back(std::make_unique<TGroup>());
        group = Lent_.Groups.back().get();
      }
      group->Add(candidate);
    }
    if (!FinishRow("Searching : ", r, n)) break;
  }
}

namespace {

// The members a newcomer is checked against next: their records, a few checks ahead, then their
// traces, once the records are at hand. Most of a check of two pictures is waiting for memory.
void PrefetchMembers(const TGroup& group, int at, TPicVariants variants, bool traces) {
  constexpr int RecordsAhead = 8, TracesAhead = 4;
  if (at + RecordsAhead < group.Count()) {
    const auto* record = reinterpret_cast<const char*>(group.Items(at + RecordsAhead));
    for (std::size_t line = 0; line < sizeof(TPicData); line += 64) __builtin_prefetch(record + line);
  }
  if (traces && at + TracesAhead < group.Count()) {
    const TFileData* record = group.Items(at + TracesAhead);
    if (record->Kind() != TRecordKind::Picture) return;
    const TPicSign& sign = static_cast<const TPicData*>(record)->Sign;
    for (int variant = pvOriginal; variant <= pvFlipHorizontal; ++variant)
      if (const TPicTrace* trace = sign.LTrace(variant); trace && (variant == pvOriginal || variants.Contains(variant)))
        for (int line = 0; line < trace->Length(); line += 64) __builtin_prefetch(trace->Data() + line);
    if (sign.HLength() > 0) __builtin_prefetch(sign.HTrace().Data());
  }
}

}  // namespace

void TSearchRun::AddPair(TFileData* a, TFileData* b) {
  // Joins `newcomer` to `group` unless, with visual comparison on, it fails to match a member.
  // A second link to a file already in the group stays out: a group never holds one file twice.
  //
  // A picture that failed against a picture member fails against it again, so the candidate loop
  // remembers that member (FailedJoins_): members are only ever added, and a check of two pictures
  // depends on their signatures alone (the newcomer is never in a group). The next try then fails
  // at once, unless that member is the new partner, which is not checked: then all are checked.
  auto join = [&](TGroup* group, TFileData* newcomer, TFileData* partner) {
    const bool remember = FailedJoins_ && Judge_.RuleOf(*newcomer) == TPairRule::Pictures;
    TFailedJoins::mapped_type* failed = nullptr;
    if (remember) {
      failed = &(*FailedJoins_)[newcomer];
      for (const auto& [tried, at] : *failed)
        if (tried == group && group->Items(at) != partner) return;
    }
    // The candidate loop reads the checks off the row's scores where the newcomer is the row's
    // picture, or else scores the newcomer against a chunk of members at a time; it compares
    // identities only where another record shares the newcomer's.
    const int threshold = Judge_.Threshold(true);
    TPictureFilter* filter = remember ? PictureFilter_ : nullptr;
    const std::vector<int>* fromRow = filter && filter->ChecksFromRow(*newcomer, threshold) ? &filter->MemberSlots(*group) : nullptr;
    if (filter && !fromRow && !filter->ChecksMembers()) filter = nullptr;
    // Most newcomers that get this far fail against the first or second member, whose traces
    // many checks share: those two are checked as they are, the rest in chunks that grow.
    constexpr int CheckedSingly = 2;
    int chunk = 0, chunkEnd = CheckedSingly, blocks = 1;
    // A score read off the filter settles the pictures alone: the records are asked again
    // whether they failed, as every decision asks.
    auto passes = [&](int i, TFileData* member) {
      if (newcomer->Failed || member->Failed) return false;
      if (fromRow) {
        const int verdict = filter->RowVerdict((*fromRow)[static_cast<std::size_t>(i)]);
        return verdict >= 0 ? verdict == 1 : IsDuplicate(*newcomer, *member, true);
      }
      if (filter && i < CheckedSingly) return IsDuplicate(*newcomer, *member, true);
      if (filter && i >= chunkEnd) {
        chunk = i / TileLanes * TileLanes;
        filter->CheckMembers(*group, *newcomer, threshold, chunk, blocks, MemberVerdicts_);
        chunkEnd = chunk + static_cast<int>(MemberVerdicts_.size());
        blocks = std::min(2 * blocks, RowBlocks);
      }
      const int verdict = filter ? MemberVerdicts_[static_cast<std::size_t>(i - chunk)] : -1;
      return verdict >= 0 ? verdict == 1 : IsDuplicate(*newcomer, *member, true);
    };
    const bool identity = newcomer->Identity.Known() && (!FailedJoins_ || SharedIdentities_.count(newcomer) > 0);
    for (int i = 0; i < group->Count(); ++i) {
      if (remember && (identity || !filter)) PrefetchMembers(*group, i, Judge_.Variants(), !filter);
      TFileData* member = group->Items(i);
      if (identity && SameFile(*newcomer, *member)) return;
      if (Judge_.ComparesPictures() && member != partner && !passes(i, member)) {
        if (remember && member->Kind() == TRecordKind::Picture) {
          auto known = std::find_if(failed->begin(), failed->end(), [&](const auto& entry) { return entry.first == group; });
          if (known == failed->end()) failed->emplace_back(group, i);
          else known->second = i;
        }
        return;
      }
    }
    group->Add(newcomer);
    if (remember) FailedJoins_->erase(newcomer);  // never a newcomer again
  };
  if (a->Group) {
    join(a->Group, b, a);
  } else if (b->Group) {
    join(b->Group, a, b);
  } else {
    Lent_.Groups.push_back(std::make_unique<TGroup>());
    Lent_.Groups.back()->Add(a);
    Lent_.Groups.back()->Add(b);
  }
}
