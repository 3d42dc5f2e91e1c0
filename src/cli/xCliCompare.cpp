// twinsifter-cli compare [--variants LIST] [--tolerance N] A B: how alike two pictures are, and
// whether a search would call them duplicates.

#include <cstdio>
#include <iostream>

#include "xCliArgs.h"
#include "xCliCommands.h"
#include "xPairJudge.h"
#include "xPixan.h"

namespace {

// Turns the orientation under which the second signature matched into a suffix for the structure
// line. orOriginal, and any value not listed, gives an empty string, so a match without turning
// adds nothing.
const char* OrientationText(TOrientation orientation) {
  switch (orientation) {
    case orRotate180: return "  (the second picture turned 180 degrees)";
    case orRotate90Left: return "  (the second picture turned 90 degrees left)";
    case orRotate90Right: return "  (the second picture turned 90 degrees right)";
    case orFlipVertical: return "  (the second picture flipped upside down)";
    case orFlipHorizontal: return "  (the second picture mirrored)";
    case orTranspose: return "  (the second picture mirrored about its top-left diagonal)";
    case orTransverse: return "  (the second picture mirrored about its top-right diagonal)";
    case orOriginal: break;
  }
  return "";
}

}  // namespace

// Reads the options and exactly two picture paths, then analyses both with the chosen variants and
// prints the verdict that JudgePictures returns. It returns ecUsage for bad arguments and ecFailed
// when either picture cannot be analysed.
int RunCompare(const std::vector<std::string>& args) {
  TArgReader reader(args);
  TPicVariants variants;
  std::int32_t tolerance = 0;
  std::vector<std::string> files;
  std::string value, error, file;
  // The loop stops at the first error, so later arguments are never read. When OptionWithValue
  // itself sets an error, the value is not parsed.
  while (!reader.AtEnd() && error.empty()) {
    if (reader.OptionWithValue("--variants", value, error)) {
      if (error.empty()) ParseVariants(value, variants, error);
    } else if (reader.OptionWithValue("--tolerance", value, error)) {
      if (error.empty() && !ParseNumber(value, 0, 10, tolerance)) error = "--tolerance takes 0 .. 10";
    } else if (reader.Positional(file)) {
      files.push_back(file);
    } else {
      error = "unexpected argument \"" + reader.Peek() + "\"";
    }
  }
  // This check runs only when parsing succeeded, so an option's error message takes precedence
  // over the file count. One file and three files both end here.
  if (error.empty() && files.size() != 2) error = "two picture files are needed";
  if (!error.empty()) {
    std::cerr << "twinsifter-cli compare: " << error << "\n"
              << "usage: twinsifter-cli compare [--variants r180,r90l,r90r,vflip,hflip,grey] [--tolerance N] A B\n";
    return ecUsage;
  }
  TPixan analyser;
  // Both signatures are built with the same variant set that goes to Analyse and JudgePictures.
  TPicSign signatures[2] = {TPicSign(variants), TPicSign(variants)};
  for (int i = 0; i < 2; ++i) {
    if (!analyser.Analyse(files[static_cast<std::size_t>(i)], signatures[i], variants)) {
      std::cerr << analyser.LastError() << "\n";
      return ecFailed;
    }
  }
  const TPictureVerdict verdict = JudgePictures(signatures[0], signatures[1], variants, tolerance, false);
  std::printf("structure similarity  %.4f%s\n", static_cast<double>(verdict.Structure), OrientationText(verdict.Orientation));
  std::printf("colour similarity     %.4f%s\n", static_cast<double>(verdict.Colour),
              verdict.Grey ? "  (a grey picture: the colours count only when they raise the score)" : "");
  std::printf("score                 %.2f\n", static_cast<double>(verdict.Score));
  // The threshold is the one the verdict derived from the tolerance, which stays 0 unless
  // --tolerance gives it.
  std::printf("threshold             %d (tolerance %d)\n", verdict.Threshold, tolerance);
  std::printf("decision              %s\n", verdict.Duplicate ? "duplicates" : "different");
  return ecOk;
}
