#include "xPairJudge.h"

#include <algorithm>
#include <cmath>

#include "xAssert.h"
#include "xMP3.h"
#include "xPixan.h"

float PictureScore(float structure, float colour, bool grayscale) {
  float v = static_cast<float>((2.0 * structure + colour) / 3.0);
  if (grayscale && structure > v) v = structure;
  return static_cast<float>((v + 1.0) * 50.0);
}

int PictureThreshold(int tolerance, bool memberCheck) {
  // A tolerance from a damaged settings file must not let every picture pass.
  tolerance = std::clamp(tolerance, 0, 10);
  int threshold = static_cast<int>(std::lrint(98 - 2.8 * tolerance));
  if (memberCheck && threshold > 75) threshold -= 5;
  return threshold;
}

TPictureVerdict JudgePictures(const TPicSign& a, const TPicSign& b, TPicVariants variants, int tolerance,
                              bool memberCheck) {
  TS_ASSERT(a.IsValid() && b.IsValid());
  const bool grayscale = variants.Contains(pvGrayscale);
  const TPicTrace& first = *a.LTrace(pvOriginal);
  TPictureVerdict verdict;
  verdict.Colour = TPixan::CompareTraces(a.HTrace(), b.HTrace(), true);
  verdict.Structure = TPixan::CompareTraces(first, *b.LTrace(pvOriginal), false);
  verdict.Score = PictureScore(verdict.Structure, verdict.Colour, grayscale);
  // The variants turn or mirror the second picture; the colours stay what they are.
  for (int variant = pvRotate180; variant <= pvFlipHorizontal; ++variant) {
    if (!variants.Contains(variant)) continue;
    const TPicTrace* turned = b.LTrace(variant);
    TS_ASSERT(turned != nullptr);
    const float structure = TPixan::CompareTraces(first, *turned, false);
    const float score = PictureScore(structure, verdict.Colour, grayscale);
    if (score > verdict.Score) {
      verdict.Score = score;
      verdict.Structure = structure;
      verdict.Variant = variant;
    }
  }
  verdict.Threshold = PictureThreshold(tolerance, memberCheck);
  verdict.Duplicate = verdict.Score >= static_cast<float>(verdict.Threshold);
  return verdict;
}

TPairJudge::TPairJudge(const TCompOpts& options)
    : Pictures_(options.PicsComp), Tags_(options.MP3Comp), Variants_(options.PicVariants),
      Tolerance_(options.Tolerance), Threshold_(PictureThreshold(options.Tolerance, false)),
      MemberThreshold_(PictureThreshold(options.Tolerance, true)) {}

TPictureVerdict TPairJudge::JudgePictures(const TPicData& a, const TPicData& b, bool memberCheck) const {
  TS_ASSERT(a.HasSignature() && b.HasSignature());
  return ::JudgePictures(a.Sign, b.Sign, Variants_, Tolerance_, memberCheck);
}

bool TPairJudge::Decide(TFileData& a, TFileData& b, bool memberCheck, const TContentEqual& contentEqual) const {
  if (!Admits(a, b)) return false;
  switch (Rule(a, b)) {
    case TPairRule::Pictures:
      return JudgePictures(static_cast<const TPicData&>(a), static_cast<const TPicData&>(b), memberCheck).Duplicate;
    case TPairRule::Tags:
      return CompareTags(static_cast<const TMP3Data&>(a), static_cast<const TMP3Data&>(b));
    case TPairRule::Content:
      break;
  }
  return contentEqual(a, b);
}
