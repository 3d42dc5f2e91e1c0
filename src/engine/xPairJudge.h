#pragma once
// How a pair of records is decided: by their pictures' looks, by their tags, or by their
// content. The one home of that decision, used by every loop of a search, by the read-ahead
// that guesses which records the content comparison will read, and by the command line's
// `compare`.

#include <cstdint>
#include <functional>
#include <vector>

#include "xOptions.h"
#include "xPicSign.h"
#include "xRecords.h"

// The decision on a pair of pictures: the structure similarity in the best orientation (the
// second picture turned or mirrored by Orientation looks like the first), the colour
// similarity, the score and the threshold. Grey: the pair is scored as a grey one.
struct TPictureVerdict {
  float Structure = 0;
  TOrientation Orientation = orOriginal;
  float Colour = 0;
  bool Grey = false;
  float Score = 0;
  int Threshold = 0;
  bool Duplicate = false;
};

// (2 S + C) / 3, or S alone when grey copies count and S is higher, scaled to 0 .. 100.
float PictureScore(float structure, float colour, bool grayscale);
// Whether a picture looks grey: its H-trace has almost all its length in the first bin, where
// the pixels without a hue land. Only such a picture makes a pair a grey one.
bool LooksGrey(const TPicTrace& hue);
// The L-trace of variant First of one picture against that of Second of the other: this
// compares the first picture with the second turned or mirrored by Orientation.
struct TTracePair {
  int First = pvOriginal;
  int Second = pvOriginal;
  TOrientation Orientation = orOriginal;
};
// The comparisons that decide a pair with these variants: one for every orientation that turns
// one chosen variant into another (every orientation there is, with quarter turns and flips),
// and with each (h, k) its mirror (k, h), so that A against B and B against A are the same
// comparisons. The unchanged traces come first.
const std::vector<TTracePair>& TracePlan(TPicVariants variants);
// The score a pair needs at this tolerance; a member check (a newcomer against the members of
// a group it joins) needs less at the strict tolerances.
int PictureThreshold(int tolerance, bool memberCheck);
TPictureVerdict JudgePictures(const TPicSign& a, const TPicSign& b, TPicVariants variants, int tolerance,
                              bool memberCheck);

// Which comparison decides a pair.
enum class TPairRule : std::uint8_t { Content, Pictures, Tags };

class TPairJudge {
public:
  // Reads what the decision needs from the options once: the rules in force and the thresholds.
  explicit TPairJudge(const TCompOpts& options);

  // A record's own rule: two records of one rule other than Content are decided by it, every
  // other pair by content.
  TPairRule RuleOf(const TFileData& record) const {
    if (Pictures_ && record.Kind() == TRecordKind::Picture) return TPairRule::Pictures;
    if (Tags_ && record.Kind() == TRecordKind::MP3) return TPairRule::Tags;
    return TPairRule::Content;
  }
  TPairRule Rule(const TFileData& a, const TFileData& b) const {
    const TPairRule rule = RuleOf(a);
    return rule == RuleOf(b) ? rule : TPairRule::Content;
  }

  bool ComparesPictures() const { return Pictures_; }
  bool ComparesTags() const { return Tags_; }
  TPicVariants Variants() const { return Variants_; }
  int Threshold(bool memberCheck) const { return memberCheck ? MemberThreshold_ : Threshold_; }

  // What every decision asks first, whatever decides the pair: neither record failed (read
  // again each time: a record fails while the search goes on), not both already grouped, and
  // not one file reached twice.
  static bool Admits(const TFileData& a, const TFileData& b) {
    return !a.Failed && !b.Failed && !(a.Group && b.Group) && !SameFile(a, b);
  }

  // The pictures' verdict; both records are pictures with signatures.
  TPictureVerdict JudgePictures(const TPicData& a, const TPicData& b, bool memberCheck) const;

  // The whole decision. Content pairs are handed to `contentEqual`, which reads the files.
  using TContentEqual = std::function<bool(TFileData& a, TFileData& b)>;
  bool Decide(TFileData& a, TFileData& b, bool memberCheck, const TContentEqual& contentEqual) const;

private:
  bool Pictures_;
  bool Tags_;
  TPicVariants Variants_;
  int Tolerance_;
  int Threshold_;
  int MemberThreshold_;
};
