// Pictures in the search: thresholds, scores, the decision with its variants, the member check,
// preparation through the cache or the analyser, and its failures.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "xAssert.h"
#include "xDropOverride.h"
#include "xEngine.h"
#include "xPairJudge.h"
#include "xPixan.h"
#include "xLog.h"
#include "xStorage.h"
#include "xTestFiles.h"

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

TEST(PictureDecision, ThresholdsByTolerance) {
  const int direct[] = {98, 95, 92, 90, 87, 84, 81, 78, 76, 73, 70};
  const int member[] = {93, 90, 87, 85, 82, 79, 76, 73, 71, 73, 70};
  for (int tolerance = 0; tolerance <= 10; ++tolerance) {
    EXPECT_EQ(PictureThreshold(tolerance, false), direct[tolerance]) << tolerance;
    EXPECT_EQ(PictureThreshold(tolerance, true), member[tolerance]) << tolerance;
  }
  EXPECT_EQ(PictureThreshold(-3, false), 98) << "a damaged setting is held to the range";
  EXPECT_EQ(PictureThreshold(50, false), 70);
}

TEST(PictureDecision, ScoreBlendsStructureAndColour) {
  const struct {
    float S, C;
    bool Grey;
    float Score;
  } cases[] = {{1, 1, false, 100}, {1, 0, false, 83.333336f}, {1, 0, true, 100}, {0.5f, 1, true, 83.333336f},
               {-1, 0, false, 16.666664f}, {0, 1, false, 66.66667f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(PictureScore(c.S, c.C, c.Grey), c.Score) << c.S << " " << c.C;
}

namespace {

// A picture record whose signature is given: L-trace 0 from two leading coefficients, and
// every H-trace alike (one full hue bin), so that the colour similarity is exactly 1.
std::unique_ptr<TPicData> HandMade(const std::string& name, int first, int second) {
  auto record = std::make_unique<TPicData>(name, 0x00210000U, 1, TPicVariants());
  TPicTrace& l = *record->Sign.LTrace(pvOriginal);
  l.SetLength(LTraceLength);
  l.Bytes(0, static_cast<std::uint8_t>(static_cast<std::int8_t>(first)));
  l.Bytes(1, static_cast<std::uint8_t>(static_cast<std::int8_t>(second)));
  record->Sign.SetHLength(HTraceLength);
  record->Sign.HTrace().Bytes(0, 255);
  return record;
}

}  // namespace

class PictureSearch : public testing::Test {
protected:
  PictureSearch() : Storage(Home.Path(), TInfo()) {}
  std::unique_ptr<TEngine> NewEngine() {
    auto engine = std::make_unique<TEngine>(Storage, false);
    engine->Spec().Options.PicsComp = true;
    engine->AddFolder(Tree.Path());
    engine->SetOnStatus([this](const std::string& text) { Statuses.push_back(text); });
    return engine;
  }
  std::string Picture(const std::string& name, const TTestImage& image) {
    const std::string path = Tree.File(name);
    WritePng(path, image);
    return path;
  }

  TTempDir Home, Tree;
  TStorage Storage;
  TLogCapture Log;
  std::vector<std::string> Statuses;
};

TEST_F(PictureSearch, AMemberCheckKeepsOutWhatMatchesOnlyOneMember) {
  // A, B and C lie on a quarter circle: A and C are 78 degrees apart, B between them. At
  // tolerance 8 a pair needs 76 and a newcomer 71 against every member; A and C score 73.
  TCompOpts options;
  options.PicsComp = true;
  options.Tolerance = 8;
  auto a = HandMade("/a", 127, 0);
  auto b = HandMade("/b", 98, 80);
  auto c = HandMade("/c", 25, 124);
  const TPairJudge judge(options);
  const auto unread = [](TFileData&, TFileData&) -> bool { throw std::logic_error("pictures are not read"); };
  EXPECT_TRUE(judge.Decide(*b, *a, false, unread));
  EXPECT_TRUE(judge.Decide(*c, *b, false, unread));
  EXPECT_FALSE(judge.Decide(*c, *a, false, unread)) << "73 is below 76";
  EXPECT_TRUE(judge.Decide(*c, *a, true, unread)) << "73 reaches 71";

  // A search of the three, scanned before: at tolerance 8 C joins the group of A and B; at
  // tolerance 6 a newcomer needs 76 against every member, and C, matching B, stays out.
  for (const auto& [tolerance, members] : {std::pair{8, 3}, std::pair{6, 2}}) {
    std::vector<std::unique_ptr<TFileData>> records;
    for (const char* name : {"/a", "/b", "/c"})
      records.push_back(name[1] == 'a' ? HandMade(name, 127, 0) : name[1] == 'b' ? HandMade(name, 98, 80) : HandMade(name, 25, 124));
    std::vector<std::unique_ptr<TGroup>> groups;
    TCache cache(Home.Path() + "/");
    TPixan analyser;
    const TSearchEvents events;
    TSearchSpec spec{options, {{Tree.Path(), true}}};
    spec.Options.Tolerance = tolerance;
    for (const TPairStrategy strategy : {TPairStrategy::Plain, TPairStrategy::Candidates}) {
      TSearchRun run(spec, {strategy, false}, false, {records, groups, cache, analyser, Storage.SysInfo(), events});
      ASSERT_TRUE(run.Execute()) << run.LastError();
      ASSERT_EQ(groups.size(), 1U) << tolerance;
      EXPECT_EQ(groups[0]->Count(), members) << tolerance;
      EXPECT_EQ(records[2]->Group != nullptr, members == 3) << tolerance;
      groups.clear();  // groups refer to records they do not own: they go first
    }
  }
}

TEST(PictureDecision, ADecisionWithoutSignatureIsAProgrammingError) {
  TCompOpts options;
  options.PicsComp = true;
  const TPairJudge judge(options);
  TPicData empty("/e", 0, 1, TPicVariants());
  auto other = HandMade("/o", 127, 0);
  const auto unread = [](TFileData&, TFileData&) { return false; };
  EXPECT_THROW(judge.Decide(empty, *other, false, unread), EAssertionFailed);
  empty.Failed = true;
  EXPECT_FALSE(judge.Decide(empty, *other, false, unread));
}

TEST_F(PictureSearch, CopiesInOtherFormatsTurnedMirroredAndGrey) {
  const TTestImage photo = PhotoLikeImage(300, 200);
  Picture("photo.png", photo);
  WriteMagick(Tree.File("photo-copy.bmp"), photo, "BMP3");
  TTestImage turned(300, 200), mirrored(300, 200), grey(300, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      const std::uint8_t* p = photo.At(x, y);
      turned.Set(299 - x, 199 - y, p[0], p[1], p[2]);
      mirrored.Set(299 - x, y, p[0], p[1], p[2]);
      const auto level = static_cast<std::uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
      grey.Set(x, y, level, level, level);
    }
  const struct {
    const char* Name;
    const TTestImage* Image;
    std::uint8_t Variants;  // besides element 0
    bool Grouped;
  } cases[] = {
      {"turned.png", &turned, 0, false}, {"turned.png", &turned, 1 << pvRotate180, true},
      {"mirrored.png", &mirrored, 0, false}, {"mirrored.png", &mirrored, 1 << pvFlipHorizontal, true},
      {"grey.png", &grey, 0, false},     {"grey.png", &grey, 1 << pvGrayscale, true},
  };
  for (const auto& c : cases) {
    fs::remove(Tree.File("turned.png"));
    fs::remove(Tree.File("mirrored.png"));
    fs::remove(Tree.File("grey.png"));
    Picture(c.Name, *c.Image);
    auto engine = NewEngine();
    engine->Spec().Options.PicVariants = TPicVariants::FromBits(static_cast<std::uint8_t>(1 | c.Variants));
    ASSERT_TRUE(engine->Execute()) << engine->LastError();
    ASSERT_EQ(engine->GroupCount(), 1) << c.Name;
    EXPECT_EQ(engine->Groups(0)->Count(), c.Grouped ? 3 : 2) << c.Name << " variants " << int(c.Variants);
    for (int i = 0; i < engine->FileCount(); ++i) {
      const auto* picture = dynamic_cast<const TPicData*>(engine->Files(i));
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(picture->Width, 300);
      EXPECT_EQ(picture->Height, 200);
    }
  }
}

namespace {

// A picture of one brightness layout with no symmetry, tinted by adding (dr, dg, db) to its grey.
TTestImage Tinted(int width, int height, int dr, int dg, int db) {
  TTestImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const double level = 110 + 60 * std::sin(5 * u + 2 * v) + 40 * std::cos(7 * u * v + 1) + (u < 0.3 && v < 0.4 ? 50 : 0);
      auto channel = [&](int tint) { return static_cast<std::uint8_t>(std::clamp(level + tint, 0.0, 255.0)); };
      image.Set(x, y, channel(dr), channel(dg), channel(db));
    }
  return image;
}

// The picture turned or mirrored: each pixel (x, y) of the result from `from` of the source.
template <typename TFrom>
TTestImage Remapped(const TTestImage& source, int width, int height, TFrom from) {
  TTestImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto [sx, sy] = from(x, y);
      const std::uint8_t* p = source.At(sx, sy);
      image.Set(x, y, p[0], p[1], p[2]);
    }
  return image;
}
TTestImage TurnedRight(const TTestImage& s) {
  return Remapped(s, s.Height, s.Width, [&](int x, int y) { return std::pair{y, s.Height - 1 - x}; });
}
TTestImage TurnedLeft(const TTestImage& s) {
  return Remapped(s, s.Height, s.Width, [&](int x, int y) { return std::pair{s.Width - 1 - y, x}; });
}
TTestImage Mirrored(const TTestImage& s) {
  return Remapped(s, s.Width, s.Height, [&](int x, int y) { return std::pair{s.Width - 1 - x, y}; });
}
TTestImage HalfTurned(const TTestImage& s) {
  return Remapped(s, s.Width, s.Height, [&](int x, int y) { return std::pair{s.Width - 1 - x, s.Height - 1 - y}; });
}

// The groups' file names, each group's in name order.
std::vector<std::vector<std::string>> GroupNames(const TEngine& engine) {
  std::vector<std::vector<std::string>> groups;
  for (int g = 0; g < engine.GroupCount(); ++g) {
    groups.emplace_back();
    for (int i = 0; i < engine.Groups(g)->Count(); ++i)
      groups.back().push_back(fs::path(engine.Groups(g)->Items(i)->FileName).filename().string());
    std::sort(groups.back().begin(), groups.back().end());
  }
  return groups;
}

}  // namespace

// With greyscale on, a grey copy matches by its layout alone, whatever its colours; a colour
// picture of the same layout in other colours does not: it stays out even where it matches the
// grey copy, since it fails against the colour members.
TEST_F(PictureSearch, GreyscaleMatchesByLayoutOnlyWhereAPictureIsGrey) {
  const TTestImage orange = Tinted(96, 64, 40, 0, -40);
  Picture("a-photo.png", orange);
  Picture("b-turned.png", HalfTurned(orange));
  Picture("c-grey.png", Tinted(96, 64, 0, 0, 0));
  Picture("d-blue.png", Tinted(96, 64, -40, 0, 40));
  const struct {
    std::uint8_t Variants;
    std::vector<std::vector<std::string>> Groups;
  } cases[] = {
      {1 << pvRotate180, {{"a-photo.png", "b-turned.png"}}},
      {1 << pvRotate180 | 1 << pvGrayscale, {{"a-photo.png", "b-turned.png", "c-grey.png"}}},
  };
  for (const auto& c : cases) {
    auto engine = NewEngine();
    engine->Spec().Options.Tolerance = 2;
    engine->Spec().Options.PicVariants = TPicVariants::FromBits(static_cast<std::uint8_t>(1 | c.Variants));
    ASSERT_TRUE(engine->Execute()) << engine->LastError();
    EXPECT_EQ(GroupNames(*engine), c.Groups) << int(c.Variants);
  }
  // The pair that was wrongly grouped: alike in layout, far apart in colour.
  TPixan analyser;
  TPicSign orangeSign, blueSign;
  ASSERT_TRUE(analyser.Analyse(Tree.File("a-photo.png"), orangeSign, {}));
  ASSERT_TRUE(analyser.Analyse(Tree.File("d-blue.png"), blueSign, {}));
  const TPictureVerdict verdict = JudgePictures(orangeSign, blueSign, TPicVariants().Include(pvGrayscale), 2, false);
  EXPECT_GT(verdict.Structure, 0.95F);
  EXPECT_LT(verdict.Colour, 0.2F);
  EXPECT_FALSE(verdict.Grey);
  EXPECT_FALSE(verdict.Duplicate);
}

// A newcomer is checked against every member, whichever way each of them is turned: a
// quarter-turned copy joins a group whose mirrored copy it matches only transposed.
TEST_F(PictureSearch, AQuarterTurnedCopyJoinsAGroupThatHoldsAMirroredCopy) {
  const TTestImage photo = Tinted(96, 64, 40, 0, -40);
  Picture("a-photo.png", photo);
  Picture("b-mirrored.png", Mirrored(photo));
  Picture("c-turned.png", TurnedRight(photo));
  auto engine = NewEngine();
  engine->Spec().Options.PicVariants = TPicVariants::FromBits(0x3F);
  ASSERT_TRUE(engine->Execute()) << engine->LastError();
  EXPECT_EQ(GroupNames(*engine), (std::vector<std::vector<std::string>>{{"a-photo.png", "b-mirrored.png", "c-turned.png"}}));
}

// A chosen quarter turn is found whether the search meets the turned copy after its original or
// before it.
TEST_F(PictureSearch, EachQuarterTurnIsFoundInEitherScanOrder) {
  const TTestImage photo = Tinted(96, 64, 40, 0, -40);
  const struct {
    int Variant;
    TTestImage (*Turn)(const TTestImage&);
  } turns[] = {{pvRotate90Right, TurnedRight}, {pvRotate90Left, TurnedLeft}};
  for (const auto& turn : turns)
    for (const bool copyFirst : {false, true}) {
      fs::remove_all(Tree.Path());
      fs::create_directories(Tree.Path());
      Picture(copyFirst ? "b.png" : "a.png", photo);
      Picture(copyFirst ? "a.png" : "b.png", turn.Turn(photo));
      auto engine = NewEngine();
      engine->Spec().Options.PicVariants = TPicVariants().Include(turn.Variant);
      ASSERT_TRUE(engine->Execute()) << engine->LastError();
      EXPECT_EQ(GroupNames(*engine), (std::vector<std::vector<std::string>>{{"a.png", "b.png"}}))
          << "variant " << turn.Variant << (copyFirst ? ", the copy first" : ", the original first");
    }
}

// Turning or mirroring two pictures alike leaves the dot product of their traces as it is, so
// the stored variants compare one picture with the other in every orientation: h(A) against k(B)
// is A against B turned by the plan's orientation. On made-up pictures and on photographs where
// the system has them; and A against B decides as B against A.
TEST_F(PictureSearch, StoredVariantsCompareThePicturesInEveryOrientation) {
  std::vector<TTestImage> pictures{PhotoLikeImage(120, 80), Tinted(96, 64, 40, 0, -40)};
  for (const char* photo : {"/usr/share/backgrounds/mate/nature/Garden.jpg", "/usr/share/backgrounds/mate/nature/Wood.jpg"}) {
    TPixan loader;
    if (!fs::exists(photo) || !loader.LoadPicture(photo)) continue;
    const TBitmap24& working = loader.WorkingPicture();
    TTestImage image(working.Width, working.Height);
    for (int y = 0; y < working.Height; ++y)
      for (int x = 0; x < working.Width; ++x) {
        const std::uint8_t* p = working.Row(y) + 3 * x;
        image.Set(x, y, p[2], p[1], p[0]);
      }
    pictures.push_back(image);
  }
  using TOrient = TTestImage (*)(const TTestImage&);
  const TOrient orient[Orientations] = {
      [](const TTestImage& s) { return s; },
      HalfTurned,
      TurnedLeft,
      TurnedRight,
      [](const TTestImage& s) { return Remapped(s, s.Width, s.Height, [&](int x, int y) { return std::pair{x, s.Height - 1 - y}; }); },
      Mirrored,
      [](const TTestImage& s) { return Remapped(s, s.Height, s.Width, [&](int x, int y) { return std::pair{y, x}; }); },
      [](const TTestImage& s) {
        return Remapped(s, s.Height, s.Width, [&](int x, int y) { return std::pair{s.Width - 1 - y, s.Height - 1 - x}; });
      },
  };
  const auto all = TPicVariants::FromBits(0x3F);
  TPixan analyser;
  auto sign = [&](const TTestImage& image) {
    WritePng(Tree.File("x.png"), image);
    TPicSign signature(all);
    EXPECT_TRUE(analyser.Analyse(Tree.File("x.png"), signature, all));
    return signature;
  };
  std::vector<TPicSign> signs;
  std::vector<std::array<TPicSign, Orientations>> oriented(pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    signs.push_back(sign(pictures[i]));
    for (int o = 0; o < Orientations; ++o) oriented[i][static_cast<std::size_t>(o)] = sign(orient[o](pictures[i]));
  }
  std::array<bool, Orientations> reached{};
  for (std::size_t a = 0; a < signs.size(); ++a)
    for (std::size_t b = 0; b < signs.size(); ++b)
      for (const TTracePair& pair : TracePlan(all)) {
        reached[pair.Orientation] = true;
        const float stored = TPixan::CompareTraces(*signs[a].LTrace(pair.First), *signs[b].LTrace(pair.Second), false);
        const float turned = TPixan::CompareTraces(*signs[a].LTrace(pvOriginal), *oriented[b][pair.Orientation].LTrace(pvOriginal), false);
        EXPECT_NEAR(stored, turned, 0.01F) << a << " " << b << " traces " << pair.First << ", " << pair.Second;
      }
  EXPECT_EQ(reached, (std::array<bool, Orientations>{true, true, true, true, true, true, true, true}));
  for (const std::uint8_t bits : {0x01, 0x03, 0x09, 0x05, 0x31, 0x3F, 0x7F})
    for (std::size_t a = 0; a < signs.size(); ++a)
      for (std::size_t b = 0; b < signs.size(); ++b)
        for (int o = 0; o < Orientations; ++o) {
          const TPicSign& turned = oriented[b][static_cast<std::size_t>(o)];
          const TPictureVerdict there = JudgePictures(signs[a], turned, TPicVariants::FromBits(bits), 0, false);
          const TPictureVerdict back = JudgePictures(turned, signs[a], TPicVariants::FromBits(bits), 0, false);
          EXPECT_EQ(there.Score, back.Score) << int{bits} << " " << a << " " << b << " " << o;
        }
}

TEST_F(PictureSearch, PreprocessingReportsAndABrokenPictureOnlyFailsItself) {
  Picture("a.png", PhotoLikeImage(64, 64));
  Picture("b.png", PhotoLikeImage(64, 64));
  WriteBytes(Tree.File("c.jpg"), "not a picture");
  auto engine = NewEngine();
  engine->Spec().Options.Cache = false;
  ASSERT_TRUE(engine->Execute());
  EXPECT_EQ(engine->GroupCount(), 1);
  EXPECT_TRUE(engine->Files(2)->Failed);
  const std::vector<std::string> preprocessing(Statuses.begin() + 2, Statuses.begin() + 5);
  EXPECT_EQ(preprocessing, (std::vector<std::string>{"Preprocessing : 1 out of 3", "Preprocessing : 2 out of 3",
                                                      "Preprocessing : 3 out of 3"}));
  std::vector<TLogCapture::TLine> warnings;
  for (const auto& line : Log.Lines())
    if (line.Level == llWarning) warnings.push_back(line);
  EXPECT_EQ(warnings, (std::vector<TLogCapture::TLine>{{"Failed to load \"" + Tree.File("c.jpg") + "\"", llWarning, false}}));
}

// A picture whose file cannot be read any more when the comparison reads it (here: by content,
// against a file of its size) takes no further part, even where the picture filter has already
// scored it a twin: it must not join a group whose other copy may then be removed.
TEST_F(PictureSearch, APictureThatFailsDuringTheComparisonJoinsNoGroup) {
  Picture("b.png", PhotoLikeImage(64, 64));
  fs::copy_file(Tree.File("b.png"), Tree.File("c.png"));
  WriteBytes(Tree.File("a.bin"), std::string(fs::file_size(Tree.File("b.png")), 'x'));
  for (const TPairStrategy strategy : {TPairStrategy::Plain, TPairStrategy::Candidates}) {
    auto engine = NewEngine();
    engine->Spec().Options.Cache = false;
    engine->SetPairStrategy(strategy);
    const std::string twin = Tree.File("c.png"), kept = Home.File("kept.png");
    engine->SetOnStatus([&](const std::string& text) {
      if (text.rfind("Comparing ", 0) == 0 && fs::exists(twin)) fs::rename(twin, kept);  // gone after its analysis
    });
    Log.Clear();
    ASSERT_TRUE(engine->Execute()) << engine->LastError();
    EXPECT_EQ(engine->GroupCount(), 0) << static_cast<int>(strategy);
    ASSERT_EQ(engine->FileCount(), 3);
    EXPECT_TRUE(engine->Files(2)->Failed);
    std::vector<std::string> warnings;
    for (const auto& line : Log.Lines())
      if (line.Level == llWarning) warnings.push_back(line.Text);
    EXPECT_EQ(warnings, std::vector<std::string>{"Failed to open \"" + twin + "\""}) << static_cast<int>(strategy);
    fs::rename(kept, twin);
  }
}

TEST_F(PictureSearch, StopWhilePreparingAbortsTheSearch) {
  Picture("a.png", PhotoLikeImage(64, 64));
  Picture("b.png", PhotoLikeImage(64, 64));
  auto engine = NewEngine();
  engine->SetOnStatus([&](const std::string& text) {
    if (text.rfind("Preprocessing : 1", 0) == 0) engine->Stop();
  });
  EXPECT_FALSE(engine->Execute());
  EXPECT_EQ(engine->LastError(), "Processing aborted!");
  EXPECT_TRUE(engine->RescanNeeded());
  EXPECT_TRUE(engine->Spec().Options.PicsComp) << "the visual option is back";
}

TEST_F(PictureSearch, PhotosCutShortAreNotGroupedByTheirGreyRest) {
  // Cut right after their headers: decoded anyway, both would be the same grey field, alike even at
  // tolerance 0.
  const struct {
    const char* Name;
    TTestImage Image;
  } photos[] = {{"a.jpg", PhotoLikeImage(320, 240)}, {"b.jpg", NoiseImage(320, 240, 4)}};
  for (const auto& photo : photos) {
    const std::string whole = Home.File(photo.Name);
    WriteJpeg(whole, photo.Image, 90);
    WriteBytes(Tree.File(photo.Name), CutJpegScan(ReadBytes(whole), 0, 0.001));
  }
  auto engine = NewEngine();
  engine->Spec().Options.Tolerance = 0;
  ASSERT_TRUE(engine->Execute());
  EXPECT_EQ(engine->GroupCount(), 0);
  std::vector<std::string> warnings;
  for (const auto& line : Log.Lines())
    if (line.Level == llWarning) warnings.push_back(line.Text);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Failed to load \"" + Tree.File("a.jpg") + "\"",
                                                "Failed to load \"" + Tree.File("b.jpg") + "\""}));
}

TEST_F(PictureSearch, AStopIsHeardWhileAPictureDecodes) {
  // Undisturbed, this picture takes seconds to decode (499 scans over 16 megapixels): a search
  // that ends within a second of the stop was stopped inside the decoder. On one thread the
  // front end's events must run from inside the decode; with workers, they must be told.
  WriteManyScansJpeg(Tree.File("a.jpg"), 4096, 4096, 499);
  Picture("b.png", PhotoLikeImage(64, 64));
  for (const bool parallel : {false, true}) {
    auto engine = NewEngine();
    engine->Spec().Options.Cache = false;
    engine->SetParallelPreparation(parallel);
    const auto stop = TClock::now() + std::chrono::milliseconds(100);  // the scan takes a moment
    engine->SetOnPumpEvents([&] {
      if (TClock::now() >= stop) engine->Stop();
    });
    EXPECT_FALSE(engine->Execute()) << parallel;
    const auto end = TClock::now();
    EXPECT_EQ(engine->LastError(), "Processing aborted!") << parallel;
    EXPECT_LT(end - stop, std::chrono::seconds(1)) << parallel;
    EXPECT_FALSE(engine->Files(0)->Failed) << "a stopped decode is no failed picture";
  }
  for (const auto& line : Log.Lines()) EXPECT_NE(line.Level, llWarning) << line.Text;
}

TEST_F(PictureSearch, TheCacheSparesTheSecondSearchAllDecoding) {
  Picture("a.png", PhotoLikeImage(80, 60));
  Picture("b.png", PhotoLikeImage(80, 60));
  auto engine = NewEngine();
  ASSERT_TRUE(engine->SignatureCache().IsOpen());
  ASSERT_TRUE(engine->Execute());
  EXPECT_EQ(engine->Stats().Analyser.Decoded, 2);
  engine->SetRescanNeeded(true);
  ASSERT_TRUE(engine->Execute());
  EXPECT_EQ(engine->Stats().Analyser.Decoded, 0);
  EXPECT_EQ(engine->GroupCount(), 1);
  const auto* picture = static_cast<const TPicData*>(engine->Files(0));
  EXPECT_EQ(picture->Width, 80) << "the size comes from the cache";
  EXPECT_EQ(picture->Height, 60);
}

// A picture replaced under its name between two searches is judged as itself, not by the
// signature the cache holds for the name: that would group it with the old one's copy. The new
// file has the old one's size and time: only its inode tells them apart.
TEST_F(PictureSearch, APictureReplacedUnderItsNameIsNotGroupedByTheOldSignature) {
  const TTestImage photo = PhotoLikeImage(80, 60);
  const std::string path = Tree.File("a.bmp");
  WriteMagick(path, photo, "BMP3");
  WriteMagick(Tree.File("a-copy.bmp"), photo, "BMP3");
  auto engine = NewEngine();
  ASSERT_TRUE(engine->SignatureCache().IsOpen());
  ASSERT_TRUE(engine->Execute()) << engine->LastError();
  ASSERT_EQ(engine->GroupCount(), 1);
  ASSERT_EQ(engine->Groups(0)->Count(), 2);

  struct stat old {};
  ASSERT_EQ(stat(path.c_str(), &old), 0);
  WriteMagick(Home.File("other.bmp"), NoiseImage(80, 60, 5), "BMP3");
  fs::copy_file(Home.File("other.bmp"), path + ".new");
  const timespec times[2] = {old.st_mtim, old.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (path + ".new").c_str(), times, 0), 0);
  fs::rename(path + ".new", path);
  struct stat now {};
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  ASSERT_EQ(now.st_size, old.st_size);
  ASSERT_NE(now.st_ino, old.st_ino);

  engine->SetRescanNeeded(true);
  ASSERT_TRUE(engine->Execute()) << engine->LastError();
  EXPECT_EQ(engine->Stats().Analyser.Decoded, 1) << "the copy is still a hit";
  EXPECT_EQ(engine->GroupCount(), 0);
}

TEST_F(PictureSearch, ADamagedCacheIsStartedAfresh) {
  {
    auto engine = NewEngine();  // creates the cache files
  }
  const std::string names = Storage.CacheBase() + "Cache/cache.ncd";
  ASSERT_TRUE(fs::exists(names)) << names;
  WriteBytes(names, std::string(300, 'x'));
  Log.Clear();
  auto engine = NewEngine();
  EXPECT_TRUE(engine->SignatureCache().IsOpen());
  EXPECT_EQ(engine->SignatureCache().Count(), 0);
  const auto lines = Log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], (TLogCapture::TLine{"Name cache corrupted!", llError, false}));
}

// Two searches with one state folder: the second one runs without the cache, says so once,
// finds the same groups, and leaves the first one's cache whole.
TEST_F(PictureSearch, ASecondSearchOnTheStateFolderGoesWithoutTheCache) {
  Picture("a.png", PhotoLikeImage(80, 60));
  Picture("b.png", PhotoLikeImage(80, 60));
  auto first = NewEngine();
  ASSERT_TRUE(first->Execute());
  ASSERT_EQ(first->SignatureCache().Count(), 2);
  Log.Clear();
  auto second = NewEngine();
  second->ApplySettings();  // as the command line and the settings dialog do
  EXPECT_FALSE(second->SignatureCache().IsOpen());
  EXPECT_EQ(Log.Lines(), (std::vector<TLogCapture::TLine>{
                             {"Signature cache in use by another search; running without it", llWarning, false}}));
  ASSERT_TRUE(second->Execute());
  EXPECT_EQ(second->GroupCount(), 1);
  EXPECT_EQ(second->Stats().Analyser.Decoded, 2);
  first.reset();
  EXPECT_EQ(second->SignatureCache().Count(), 2) << "kept, never cleared";
}

TEST_F(PictureSearch, ACacheThatCannotBeSavedFailsTheSearch) {
  if (RunsWithFileOverride()) return;
  Picture("a.png", PhotoLikeImage(64, 64));
  Picture("b.png", PhotoLikeImage(64, 64));
  auto engine = NewEngine();
  ASSERT_TRUE(engine->SignatureCache().IsOpen());
  fs::permissions(engine->SignatureCache().Folder(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(engine->Execute());
  EXPECT_FALSE(engine->LastError().empty());
  EXPECT_EQ(engine->LastError(), engine->SignatureCache().LastError());
  EXPECT_TRUE(engine->RescanNeeded());
  fs::permissions(engine->SignatureCache().Folder(), fs::perms::owner_all);
}
