#include "xPictureFilter.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "xAheadWork.h"
#include "xPairJudge.h"
#include "xPixan.h"

namespace {

// Every dot product of two L-traces lies within +-MaxDot.
constexpr std::int64_t MaxDot = std::int64_t{LTraceLength} * 128 * 128;
constexpr double LScale = 127.0 * 127.0, HScale = 255.0 * 255.0;
// How far below the decision's edge the tiles' line lies, in dot units: the score formula's
// single-precision rounding moves the edge by far less than one unit, and the line's own
// arithmetic by less than a tenth.
constexpr double LineMargin = 4.0;
// A pair whose dot product lies this far above the line reaches the threshold whatever the
// rounding (the line lies less than 8 below the edge): only the pairs between are scored as the
// decision scores them.
constexpr float SureMargin = 32.0F;

const std::int8_t NoTrace[LTraceLength] = {};

}  // namespace

TPictureFilter::TPictureFilter(const std::vector<const TFileData*>& records, TPicVariants variants, int threshold,
                               bool lookAhead, TTileKernelKind kernel)
    : Threshold_(threshold), Grayscale_(variants.Contains(pvGrayscale)), Kernel_(TileKernel(kernel)),
      RowKernel_(RowKernel(kernel)), ChecksMembers_(RowKernelFast(kernel)) {
  // Every stored trace must be readable for a pair to be scored, as the decision reads them.
  std::vector<int> stored{pvOriginal};
  for (int v = pvRotate180; v <= pvFlipHorizontal; ++v)
    if (variants.Contains(v)) stored.push_back(v);
  // The pair plan as kernel runs: one by first (row) trace, against the packed second traces.
  std::vector<int> variant, rowVariant;  // packed variants; row traces
  auto indexOf = [](std::vector<int>& list, int v) {
    const auto at = std::find(list.begin(), list.end(), v);
    if (at != list.end()) return static_cast<int>(at - list.begin());
    list.push_back(v);
    return static_cast<int>(list.size() - 1);
  };
  for (const TTracePair& pair : TracePlan(variants)) {
    const int row = indexOf(rowVariant, pair.First);
    if (row == static_cast<int>(Runs_.size())) Runs_.push_back({row, 0, {}});
    TRun& run = Runs_[static_cast<std::size_t>(row)];
    run.Column[run.Columns++] = indexOf(variant, pair.Second);
    ++DotCount_;
  }
  VariantCount_ = static_cast<int>(variant.size());
  RowVariants_ = static_cast<int>(rowVariant.size());
  RowOuts_.resize(Runs_.size());

  // Score >= T asks (2 S + C) / 3 >= T / 50 - 1, or S >= T / 50 - 1 alone for a grey pair,
  // where S and C are the dot products over 127^2 and 255^2.
  const double least = threshold / 50.0 - 1.0;
  Line_.Base = static_cast<float>(LScale * 3 * least / 2 - LineMargin);
  Line_.Slope = static_cast<float>(LScale / (2 * HScale));
  Line_.Grey = static_cast<float>(LScale * least - LineMargin);
  Line_.Sure = SureMargin;

  SlotOf_.assign(records.size(), -1);
  std::vector<const TPicSign*> signs;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TFileData* record = records[i];
    if (!record || record->Failed || record->Kind() != TRecordKind::Picture) continue;
    const TPicSign& sign = static_cast<const TPicData&>(*record).Sign;
    TSlot slot;
    slot.Record = record;
    slot.Index = static_cast<int>(i);
    // Whatever the tiles cannot read is left to the decision, which then fails as it always did.
    slot.Scorable = sign.IsValid() && sign.HLength() == HTraceLength;
    for (const int v : stored) slot.Scorable = slot.Scorable && sign.LLength(v) == LTraceLength;
    slot.Grey = Grayscale_ && slot.Scorable && LooksGrey(sign.HTrace());
    SlotOf_[i] = static_cast<int>(Slots_.size());
    SlotByRecord_.emplace(record, static_cast<int>(Slots_.size()));
    Slots_.push_back(slot);
    signs.push_back(&sign);
  }

  const std::size_t slots = Slots_.size(), blocks = (slots + TileLanes - 1) / TileLanes;
  const auto v = static_cast<std::size_t>(VariantCount_);
  constexpr auto packedL = static_cast<std::size_t>(PackedLength(LTraceLength));
  constexpr auto packedH = static_cast<std::size_t>(PackedLength(HTraceLength));
  // One block more than there are, so that a tile's second block always exists.
  PackedL_.assign((blocks + 1) * v * packedL, 0);
  PackedHue_.assign((blocks + 1) * packedH, 0);
  UnscorableMask_.assign(blocks + 1, 0);
  GreyMask_.assign(blocks + 1, 0);
  Unscorable_.assign(slots / 64 + 1, 0);
  Grouped_.assign(slots / 64 + 1, 0);
  for (std::size_t j = 0; j < slots; ++j) {
    if (!Slots_[j].Scorable) Unscorable_[j / 64] |= std::uint64_t{1} << (j % 64);
    if (Slots_[j].Record->Group) Grouped_[j / 64] |= std::uint64_t{1} << (j % 64);
  }
  const auto rows = static_cast<std::size_t>(RowVariants_);
  RowTrace_.assign(slots * rows, NoTrace);
  RowHue_.assign(slots * HTraceLength, 0);
  RowOffset_.assign(slots * rows, 0);
  Traces_.assign(slots * v, nullptr);
  Hues_.assign(slots, nullptr);
  HueOffset_.assign((blocks + 1) * TileLanes, 0);
  for (std::size_t j = 0; j < slots; ++j) {
    if (!Slots_[j].Scorable) UnscorableMask_[j / TileLanes] |= static_cast<std::uint16_t>(1U << (j % TileLanes));
    if (Slots_[j].Grey) GreyMask_[j / TileLanes] |= static_cast<std::uint16_t>(1U << (j % TileLanes));
  }
  // Packing is all the preparation there is: both halves of the blocks at once.
  auto pack = [&](std::size_t from, std::size_t to) {
    for (std::size_t j = from * TileLanes; j < std::min(to * TileLanes, slots); ++j) {
      if (!Slots_[j].Scorable) continue;
      const std::size_t block = j / TileLanes;
      const int lane = static_cast<int>(j % TileLanes);
      for (std::size_t t = 0; t < v; ++t) {
        Traces_[j * v + t] = reinterpret_cast<const std::int8_t*>(signs[j]->LTrace(variant[t])->Data());
        PackLTrace(Traces_[j * v + t], lane, &PackedL_[(block * v + t) * packedL]);
      }
      const std::uint8_t* hue = Hues_[j] = signs[j]->HTrace().Data();
      PackHTrace(hue, lane, &PackedHue_[block * packedH]);
      for (std::size_t u = 0; u < rows; ++u) {
        RowTrace_[j * rows + u] = reinterpret_cast<const std::int8_t*>(signs[j]->LTrace(rowVariant[u])->Data());
        RowOffset_[j * rows + u] = RowLOffset(RowTrace_[j * rows + u]);
      }
      RowHTrace(hue, &RowHue_[j * HTraceLength]);
      HueOffset_[j] = ColumnHOffset(hue);
    }
  };
  const unsigned cores = std::thread::hardware_concurrency();
  if (blocks >= 8 && cores > 1) {
    std::thread second(pack, blocks / 2, blocks);
    pack(0, blocks / 2);
    second.join();
  } else {
    pack(0, blocks);
  }

  PanelCount_ = static_cast<int>((slots + PanelRows - 1) / PanelRows);
  Panels_ = std::make_unique<TPanel[]>(static_cast<std::size_t>(PanelCount_));
  // The loop scores a panel itself when nobody has begun it, so it never waits idle.
  const unsigned workers = lookAhead && PanelCount_ > 1 && cores > 1 ? cores : 0;
  Work_ = std::make_unique<TAheadWork<bool>>(static_cast<std::size_t>(PanelCount_),
                                             TAheadWork<bool>::TSettings{workers, 2 * std::size_t{cores}, true},
                                             [this](unsigned) -> TAheadWork<bool>::TCompute {
                                               return [this](std::size_t panel, std::stop_token) {
                                                 ScorePanel(static_cast<int>(panel));
                                                 return true;
                                               };
                                             });
}

std::int64_t TPictureFilter::NeededDot(std::int64_t hueDot, bool grey) const {
  const float colour = TPixan::TraceSimilarity(hueDot, true);
  const auto threshold = static_cast<float>(Threshold_);
  auto reaches = [&](std::int64_t dot) {
    return PictureScore(TPixan::TraceSimilarity(dot, false), colour, grey && Grayscale_) >= threshold;
  };
  if (!reaches(MaxDot)) return MaxDot + 1;
  std::int64_t low = -MaxDot - 1, high = MaxDot;  // reaches(high); low below every dot product
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    (reaches(middle) ? high : low) = middle;
  }
  return high;
}

double TPictureFilter::LineAt(std::int64_t hueDot, bool grey) const {
  const float line = std::fma(-Line_.Slope, static_cast<float>(hueDot), Line_.Base);
  return grey && Grayscale_ ? std::min(line, Line_.Grey) : line;
}

int TPictureFilter::SlotOfRecord(const TFileData* record) const {
  const auto found = SlotByRecord_.find(record);
  return found == SlotByRecord_.end() ? -1 : found->second;
}

void TPictureFilter::CheckMembers(const TGroup& group, const TFileData& newcomer, int threshold, int from, int blocks,
                                  std::vector<std::int8_t>& verdicts) {
  const auto v = static_cast<std::size_t>(VariantCount_);
  constexpr auto packedL = static_cast<std::size_t>(PackedLength(LTraceLength));
  constexpr auto packedH = static_cast<std::size_t>(PackedLength(HTraceLength));
  MemberSlots(group);
  TGroupTraces& packed = Groups_[&group];
  for (; packed.Count < group.Count(); ++packed.Count) {  // the members that joined since
    const int at = packed.Count, lane = at % TileLanes;
    const auto block = static_cast<std::size_t>(at / TileLanes);
    if (lane == 0) {
      packed.L.resize((block + 1) * v * packedL, 0);
      packed.Hue.resize((block + 1) * packedH, 0);
      packed.HOffset.resize((block + 1) * TileLanes, 0);
    }
    const int slot = packed.Slots[static_cast<std::size_t>(at)];
    const bool scorable = slot >= 0 && Slots_[static_cast<std::size_t>(slot)].Scorable;
    packed.Scorable.push_back(scorable ? 1 : 0);
    if (!scorable) continue;
    const auto s = static_cast<std::size_t>(slot);
    for (std::size_t t = 0; t < v; ++t) PackLTrace(Traces_[s * v + t], lane, &packed.L[(block * v + t) * packedL]);
    PackHTrace(Hues_[s], lane, &packed.Hue[block * packedH]);
    packed.HOffset[static_cast<std::size_t>(at)] = HueOffset_[s];
  }

  // Blocks past the last member are not there: fewer of them, in the kernel's counts.
  const int first = from / TileLanes, last = (packed.Count + TileLanes - 1) / TileLanes;
  int count = std::min(blocks, last - first);
  while (count & (count - 1)) ++count;  // 1, 2, 4 or 8
  count = std::min(count, RowBlocks);
  const int members = std::min(count * TileLanes, packed.Count - first * TileLanes);
  verdicts.assign(static_cast<std::size_t>(std::max(members, 0)), -1);
  const int row = SlotOfRecord(&newcomer);
  if (members <= 0 || row < 0 || !Slots_[static_cast<std::size_t>(row)].Scorable) return;
  // Blocks the kernel reads beyond the last one take its own data again; their results go unread.
  TRowColumns columns{};
  columns.Variants = VariantCount_;
  columns.Blocks = count;
  const auto base = static_cast<std::size_t>(first);
  std::vector<std::int32_t>& offsets = packed.HOffset;
  offsets.resize(std::max(offsets.size(), (base + static_cast<std::size_t>(count)) * TileLanes), 0);
  columns.HOffset = &offsets[base * TileLanes];
  for (int b = 0; b < count; ++b) {
    const auto block = std::min(base + static_cast<std::size_t>(b), static_cast<std::size_t>(last - 1));
    for (std::size_t t = 0; t < v; ++t) columns.L[t][b] = &packed.L[(block * v + t) * packedL];
    columns.Hue[b] = &packed.Hue[block * packedH];
  }
  const auto r = static_cast<std::size_t>(row);
  const auto rows = static_cast<std::size_t>(RowVariants_);
  // One kernel run by row trace, against the packed variants the plan pairs it with.
  for (std::size_t u = 0; u < Runs_.size(); ++u) {
    const TRun& run = Runs_[u];
    TRowColumns own = columns;
    own.Variants = run.Columns;
    for (int t = 0; t < run.Columns; ++t)
      for (int b = 0; b < count; ++b) own.L[t][b] = columns.L[run.Column[t]][b];
    const std::size_t at = r * rows + static_cast<std::size_t>(run.Row);
    RowKernel_(RowTrace_[at], &RowHue_[r * HTraceLength], RowOffset_[at], own, RowOuts_[u]);
  }
  const bool rowGrey = Slots_[r].Grey;
  std::int32_t dots[MaxTileVariants * MaxTileVariants];
  for (int j = 0; j < members; ++j) {
    const std::size_t member = base * TileLanes + static_cast<std::size_t>(j);
    if (!packed.Scorable[member]) continue;
    int d = 0;
    for (std::size_t u = 0; u < Runs_.size(); ++u)
      for (int t = 0; t < Runs_[u].Columns; ++t) dots[d++] = RowOuts_[u].L[t][j];
    const bool grey = rowGrey || Slots_[static_cast<std::size_t>(packed.Slots[member])].Grey;
    verdicts[static_cast<std::size_t>(j)] = Reaches(RowOuts_[0].Hue[j], dots, grey, threshold) ? 1 : 0;
  }
}

bool TPictureFilter::ChecksFromRow(const TFileData& newcomer, int threshold) const {
  return RowSlot_ >= 0 && RowScorable_ && threshold == Threshold_ &&
         Slots_[static_cast<std::size_t>(RowSlot_)].Record == &newcomer;
}

const std::vector<int>& TPictureFilter::MemberSlots(const TGroup& group) {
  std::vector<int>& slots = Groups_[&group].Slots;
  for (auto at = static_cast<int>(slots.size()); at < group.Count(); ++at) slots.push_back(SlotOfRecord(group.Items(at)));
  return slots;
}

bool TPictureFilter::Reaches(std::int32_t hueDot, const std::int32_t* dots, bool grey, int threshold) const {
  // As JudgePictures scores the pair: every comparison of its plan.
  const float colour = TPixan::TraceSimilarity(hueDot, true);
  for (int d = 0; d < DotCount_; ++d)
    if (PictureScore(TPixan::TraceSimilarity(dots[d], false), colour, grey) >= static_cast<float>(threshold)) return true;
  return false;
}

void TPictureFilter::ScorePanel(int panel) {
  const int first = panel * PanelRows, last = std::min(first + PanelRows, static_cast<int>(Slots_.size()));
  TPanel& own = Panels_[static_cast<std::size_t>(panel)];
  const std::size_t words = own.Words = static_cast<std::size_t>(last + 63) / 64;
  own.Candidates.assign(static_cast<std::size_t>(last - first) * words, 0);
  auto rowBits = [&](int slot) { return &own.Candidates[static_cast<std::size_t>(slot - first) * words]; };
  // A row without a complete signature has every earlier picture as a candidate.
  for (int slot = first; slot < last; ++slot) {
    if (Slots_[static_cast<std::size_t>(slot)].Scorable) continue;
    std::uint64_t* bits = rowBits(slot);
    for (int c = 0; c < slot; ++c) bits[c / 64] |= std::uint64_t{1} << (c % 64);
  }
  const auto v = static_cast<std::size_t>(VariantCount_);
  constexpr auto packedL = static_cast<std::size_t>(PackedLength(LTraceLength));
  constexpr auto packedH = static_cast<std::size_t>(PackedLength(HTraceLength));
  const auto rows = static_cast<std::size_t>(RowVariants_);
  std::vector<TTileOut> tiles(Runs_.size());  // by run
  TTileColumns columns[MaxTileVariants]{};    // by run
  // Column tiles in order, so that each row's candidates come out ascending; all rows of the
  // panel against one column tile while its traces are at hand.
  for (int start = 0; start < last - 1; start += TileColumns) {
    const auto block = static_cast<std::size_t>(start / TileLanes);
    for (std::size_t u = 0; u < Runs_.size(); ++u) {
      const TRun& run = Runs_[u];
      columns[u].Variants = run.Columns;
      for (std::size_t b = 0; b < TileBlocks; ++b) {
        for (int t = 0; t < run.Columns; ++t)
          columns[u].L[t][b] = &PackedL_[((block + b) * v + static_cast<std::size_t>(run.Column[t])) * packedL];
        columns[u].Hue[b] = &PackedHue_[(block + b) * packedH];
      }
      columns[u].HOffset = &HueOffset_[block * TileLanes];
    }
    const std::uint32_t unscorable = UnscorableMask_[block] | std::uint32_t{UnscorableMask_[block + 1]} << TileLanes;
    const std::uint32_t greyColumns = GreyMask_[block] | std::uint32_t{GreyMask_[block + 1]} << TileLanes;
    for (int group = first; group < last; group += TileRows) {
      const int end = std::min(group + TileRows, last);
      if (start >= end - 1) continue;  // every column at or after every row
      for (std::size_t u = 0; u < Runs_.size(); ++u) {
        TTileRows tileRows;
        for (int r = 0; r < TileRows; ++r) {
          const auto slot = static_cast<std::size_t>(group + r);
          const bool real = group + r < end;
          const std::size_t at = slot * rows + static_cast<std::size_t>(Runs_[u].Row);
          tileRows.L[r] = real ? RowTrace_[at] : NoTrace;
          tileRows.Hue[r] = real ? &RowHue_[slot * HTraceLength] : NoTrace;
          tileRows.LOffset[r] = real ? RowOffset_[at] : 0;
        }
        Kernel_(tileRows, columns[u], Line_, tiles[u]);
      }
      std::int32_t dots[MaxTileVariants * MaxTileVariants];
      for (int slot = group; slot < end; ++slot) {
        const int count = std::min(slot - start, TileColumns);  // the columns before the row's
        const TSlot& row = Slots_[static_cast<std::size_t>(slot)];
        if (count <= 0 || !row.Scorable) continue;
        const std::uint32_t earlier = count == 32 ? ~0U : (1U << count) - 1;
        const int r = slot - group;
        std::uint32_t pass = 0, sure = 0;
        for (const TTileOut& tile : tiles) {
          pass |= tile.Pass[r];
          sure |= tile.Sure[r];
        }
        // The tiles drew the line of colour pairs. A grey pair's line is the lower of that and
        // the grey edge: it passes by either, and is sure by either.
        const std::uint32_t greyPairs = (row.Grey ? ~0U : greyColumns) & ~unscorable & earlier;
        for (std::uint32_t bits = greyPairs & ~sure; bits; bits &= bits - 1) {
          const int j = std::countr_zero(bits);
          float most = static_cast<float>(tiles[0].L[0][r][j]);
          for (std::size_t u = 0; u < Runs_.size(); ++u)
            for (int t = 0; t < Runs_[u].Columns; ++t) most = std::max(most, static_cast<float>(tiles[u].L[t][r][j]));
          if (most >= Line_.Grey) pass |= 1U << j;
          if (most >= Line_.Grey + Line_.Sure) sure |= 1U << j;
        }
        std::uint32_t candidates = (unscorable | sure) & earlier;
        for (std::uint32_t kept = pass & ~sure & ~unscorable & earlier; kept; kept &= kept - 1) {
          const int j = std::countr_zero(kept);
          int d = 0;
          for (std::size_t u = 0; u < Runs_.size(); ++u)
            for (int t = 0; t < Runs_[u].Columns; ++t) dots[d++] = tiles[u].L[t][r][j];
          if (Reaches(tiles[0].Hue[r][j], dots, (greyPairs >> j & 1U) != 0, Threshold_)) candidates |= 1U << j;
        }
        rowBits(slot)[start / 64] |= std::uint64_t{candidates} << (start % 64);
      }
    }
  }
}

void TPictureFilter::Finish() {
  if (Work_) Work_->Stop();
}

TPictureFilter::~TPictureFilter() { Finish(); }

void TPictureFilter::BeginRow(int index) {
  const int slot = SlotOf_[static_cast<std::size_t>(index)];
  const int panel = slot / PanelRows;
  if (panel != Panel_) {
    if (Panel_ >= 0) std::vector<std::uint64_t>().swap(Panels_[static_cast<std::size_t>(Panel_)].Candidates);
    Panel_ = panel;
    // Raises what scoring the panel threw; empty only once the filter has finished.
    if (!Work_->Take(static_cast<std::size_t>(panel))) throw std::logic_error("picture rows asked for after the end");
  }
  const TPanel& own = Panels_[static_cast<std::size_t>(panel)];
  RowSlot_ = slot;
  RowBits_ = &own.Candidates[static_cast<std::size_t>(slot - panel * PanelRows) * own.Words];
  RowScorable_ = Slots_[static_cast<std::size_t>(slot)].Scorable;
  RowAt_ = 0;
  std::int64_t candidates = 0;
  for (int w = 0; w < (slot + 63) / 64; ++w) candidates += std::popcount(RowBits_[w]);
  Stats_.Pairs += slot;
  Stats_.Scored += slot - candidates;
}

int TPictureFilter::Next(bool rowGrouped) {
  // A word of candidates at a time; with the row grouped, the grouped ones are passed over.
  while (RowAt_ < RowSlot_) {
    const int word = RowAt_ / 64;
    std::uint64_t bits = RowBits_[word] & (~std::uint64_t{0} << (RowAt_ % 64));
    const std::uint64_t passed = rowGrouped ? bits & Grouped_[static_cast<std::size_t>(word)] : 0;
    bits &= ~passed;
    if (!bits) {
      Stats_.Grouped += std::popcount(passed);
      RowAt_ = (word + 1) * 64;
      continue;
    }
    const int bit = std::countr_zero(bits);
    Stats_.Grouped += std::popcount(passed & ((std::uint64_t{1} << bit) - 1));
    const int slot = word * 64 + bit;
    RowAt_ = slot + 1;
    Scored_ = RowScorable_ && !Bit(Unscorable_, slot);
    // The decision reads the next candidate's record: fetch it while this one is decided.
    bits &= bits - 1;
    int ahead = word;
    while (!bits && ahead + 1 < std::min(word + 4, (RowSlot_ + 63) / 64)) bits = RowBits_[++ahead];
    if (bits) {
      const auto* record = reinterpret_cast<const char*>(Slots_[static_cast<std::size_t>(ahead * 64 + std::countr_zero(bits))].Record);
      __builtin_prefetch(record);
      __builtin_prefetch(record + 64);
    }
    return Slots_[static_cast<std::size_t>(slot)].Index;
  }
  Scored_ = false;
  return -1;
}

void TPictureFilter::NoteGrouped(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= SlotOf_.size()) return;
  const int slot = SlotOf_[static_cast<std::size_t>(index)];
  if (slot >= 0) Grouped_[static_cast<std::size_t>(slot) / 64] |= std::uint64_t{1} << (slot % 64);
}
