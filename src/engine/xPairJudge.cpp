/*
 * Pictures are scored from their traces. The H-traces give one colour similarity, and the L-traces
 * give a structure similarity for each entry of the trace plan. The best combined score is kept
 * and checked against a threshold derived from the tolerance. TracePlan builds one plan for each
 * variant set on first use. TPairJudge stores the options once, checks Admits, and sends each pair
 * to pictures, tags or the caller's content comparison.
 */
#include "xPairJudge.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "xAssert.h"
#include "xMP3.h"
#include "xPixan.h"

float PictureScore(float structure, float colour, bool grayscale) {
  // Structure counts twice. Example: S 0.8 and C 0.2 give v 0.6 and a score of 80; for a grey pair
  // v becomes 0.8 and the score 90. (v + 1) * 50 maps v from -1 .. 1 onto 0 .. 100.
  float v = static_cast<float>((2.0 * structure + colour) / 3.0);
  if (grayscale && structure > v) v = structure;
  return static_cast<float>((v + 1.0) * 50.0);
}

int PictureThreshold(int tolerance, bool memberCheck) {
  // A tolerance from a damaged settings file must not let every picture pass.
  tolerance = std::clamp(tolerance, 0, 10);
  // Example: tolerance 0 gives 98, 3 gives lrint(89.6) = 90, 5 gives 84, and 10 gives 70. A member
  // check subtracts 5 only above 75, so 98 becomes 93 while 70 stays 70.
  int threshold = static_cast<int>(std::lrint(98 - 2.8 * tolerance));
  if (memberCheck && threshold > 75) threshold -= 5;
  return threshold;
}

bool LooksGrey(const TPicTrace& hue) {
  // The first bin holds at least 99 % of the trace's length: (h0 / |h|)^2 >= 0.9801. Grey
  // pictures give 1 (a decoded grey pixel is exactly neutral, in grey and RGB files alike); the
  // palest colour photos measured give up to 0.986.
  if (hue.Length() < 1) return false;
  std::int64_t length = 0;
  // The sums are squared in 64 bits and compared as integers, which avoids a square root and float
  // rounding.
  for (int b = 0; b < hue.Length(); ++b) length += std::int64_t{hue.Bytes(b)} * hue.Bytes(b);
  const std::int64_t first = std::int64_t{hue.Bytes(0)} * hue.Bytes(0);
  return length > 0 && first * 10000 >= length * 9801;
}

namespace {

std::vector<TTracePair> MakeTracePlan(TPicVariants variants) {
  std::vector<int> stored{pvOriginal};
  for (int v = pvRotate180; v <= pvFlipHorizontal; ++v)
    if (variants.Contains(v)) stored.push_back(v);
  // (h, k) compares h(A) with k(B), which is A with B turned by k and then back by h.
  auto orientation = [](int h, int k) {
    return ComposeOrientations(static_cast<TOrientation>(k), InverseOrientation(static_cast<TOrientation>(h)));
  };
  std::vector<TTracePair> plan;
  // Each orientation is added once: a later candidate that gives an orientation already covered is
  // skipped.
  std::array<bool, Orientations> covered{};
  auto add = [&](int h, int k) {
    const TOrientation o = orientation(h, k);
    plan.push_back({h, k, o});
    covered[o] = true;
  };
  // Pairs with an unchanged trace first, then those of two variants.
  std::vector<std::pair<int, int>> candidates;
  for (const int k : stored) candidates.emplace_back(pvOriginal, k);
  for (const int h : stored)
    if (h != pvOriginal) candidates.emplace_back(h, pvOriginal);
  for (const int h : stored)
    for (const int k : stored)
      if (h != pvOriginal && k != pvOriginal) candidates.emplace_back(h, k);
  for (const auto& [h, k] : candidates) {
    if (covered[orientation(h, k)]) continue;
    add(h, k);
    // The mirror pair is added even when its orientation is already covered, so the plan stays
    // symmetric in A and B.
    if (h != k) add(k, h);
  }
  return plan;
}

}  // namespace

const std::vector<TTracePair>& TracePlan(TPicVariants variants) {
  // The plans are built once, inside a function-local static. Bit 0 is set in every set they are
  // built from.
  static const auto plans = [] {
    std::array<std::vector<TTracePair>, 1 << LTraceVariants> all;
    for (unsigned bits = 0; bits < all.size(); ++bits) all[bits] = MakeTracePlan(TPicVariants::FromBits(static_cast<std::uint8_t>(bits | 1U)));
    return all;
  }();
  // Bits above the low LTraceVariants bits are masked off, so they never select a different plan.
  return plans[variants.Bits() & ((1U << LTraceVariants) - 1)];
}

TPictureVerdict JudgePictures(const TPicSign& a, const TPicSign& b, TPicVariants variants, int tolerance,
                              bool memberCheck) {
  TS_ASSERT(a.IsValid() && b.IsValid());
  TPictureVerdict verdict;
  verdict.Colour = TPixan::CompareTraces(a.HTrace(), b.HTrace(), true);
  // A pair is scored as grey only when the grayscale variant is enabled and at least one picture
  // looks grey.
  verdict.Grey = variants.Contains(pvGrayscale) && (LooksGrey(a.HTrace()) || LooksGrey(b.HTrace()));
  bool first = true;
  for (const TTracePair& pair : TracePlan(variants)) {
    const TPicTrace* x = a.LTrace(pair.First);
    const TPicTrace* y = b.LTrace(pair.Second);
    TS_ASSERT(x != nullptr && y != nullptr);
    const float structure = TPixan::CompareTraces(*x, *y, false);
    const float score = PictureScore(structure, verdict.Colour, verdict.Grey);
    // The first entry is always taken, and a tie keeps the earlier one, so the unchanged traces at
    // the front of the plan win ties.
    if (first || score > verdict.Score) {
      verdict.Score = score;
      verdict.Structure = structure;
      verdict.Orientation = pair.Orientation;
      first = false;
    }
  }
  verdict.Threshold = PictureThreshold(tolerance, memberCheck);
  // A score equal to the threshold counts as a duplicate.
  verdict.Duplicate = verdict.Score >= static_cast<float>(verdict.Threshold);
  return verdict;
}

// Both thresholds are computed here once, so Threshold() is a plain lookup.
TPairJudge::TPairJudge(const TCompOpts& options)
    : Pictures_(options.PicsComp), Tags_(options.MP3Comp), Variants_(options.PicVariants),
      Tolerance_(options.Tolerance), Threshold_(PictureThreshold(options.Tolerance, false)),
      MemberThreshold_(PictureThreshold(options.Tolerance, true)) {}

TPictureVerdict TPairJudge::JudgePictures(const TPicData& a, const TPicData& b, bool memberCheck) const {
  TS_ASSERT(a.HasSignature() && b.HasSignature());
  return ::JudgePictures(a.Sign, b.Sign, Variants_, Tolerance_, memberCheck);
}

bool TPairJudge::Decide(TFileData& a, TFileData& b, bool memberCheck, const TContentEqual& contentEqual) const {
  // Admits runs first, so a rejected pair never reaches a picture comparison or a file read.
  if (!Admits(a, b)) return false;
  switch (Rule(a, b)) {
    case TPairRule::Pictures:
      return JudgePictures(static_cast<const TPicData&>(a), static_cast<const TPicData&>(b), memberCheck).Duplicate;
    case TPairRule::Tags:
      return CompareTags(static_cast<const TMP3Data&>(a), static_cast<const TMP3Data&>(b));
    case TPairRule::Content:
      break;
  }
  // Content pairs, and pairs whose two rules differ, go to the caller's function, which reads the
  // files.
  return contentEqual(a, b);
}
