// Pictures prepared on several threads against one at a time: the same signatures, sizes,
// failed marks, messages, status lines and cache files, through take-overs and incomplete hits.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "xEngine.h"
#include "xLog.h"
#include "xStorage.h"
#include "xTestFiles.h"

namespace fs = std::filesystem;

namespace {

// Holds everything one preparation run leaves behind; the defaulted equality compares every field,
// so one comparison covers the result, error text, log, statuses, record descriptions and the
// bytes of the cache files.
struct TPrepared {
  bool Result = false;
  std::string LastError;
  std::vector<std::string> Log, Statuses, Records;
  std::vector<std::string> CacheFiles;
  bool operator==(const TPrepared&) const = default;
};

// Turns a record into text so that any difference in its signature shows as a string difference:
// picture records add their size, every byte of the H trace followed by a comma, and the raw bytes
// of each L trace variant that is present.
std::string Describe(const TFileData& record) {
  std::string text = record.FileName;
  if (record.Failed) text += " failed";
  if (const auto* picture = dynamic_cast<const TPicData*>(&record)) {
    text += " ";
    text += std::to_string(picture->Width);
    text += "x";
    text += std::to_string(picture->Height);
    for (int b = 0; b < picture->Sign.HLength(); ++b) text += std::to_string(picture->Sign.HTrace().Bytes(b)) + ",";
    for (int v = 0; v < LTraceVariants; ++v)
      if (const TPicTrace* trace = picture->Sign.LTrace(v)) {
        text += " L";
        text += std::to_string(v);
        text.append(reinterpret_cast<const char*>(trace->Data()), static_cast<std::size_t>(trace->Length()));
      }
  }
  return text;
}

// Runs one search and collects what it leaves. The status callback is cleared after the run
// because it captures the local outcome by reference. The log capture lasts only for this call,
// and plain-level lines are dropped.
TPrepared Prepare(TEngine& engine, TStorage& storage) {
  TPrepared outcome;
  TLogCapture log;
  engine.SetOnStatus([&](const std::string& text) { outcome.Statuses.push_back(text); });
  outcome.Result = engine.Execute();
  engine.SetOnStatus(nullptr);
  outcome.LastError = engine.LastError();
  for (const auto& line : log.Lines())
    if (line.Level != llPlain) outcome.Log.push_back(line.Text);
  for (int i = 0; i < engine.FileCount(); ++i) outcome.Records.push_back(Describe(*engine.Files(i)));
  // Each engine has its own storage home, so these four files are read from separate cache folders
  // and can be compared byte for byte.
  for (const char* name : {"cache.ncd", "cache.lcd", "cache.hcd", "cache.nid"})
    outcome.CacheFiles.push_back(ReadBytes(storage.CacheBase() + "Cache/" + name));
  return outcome;
}

}  // namespace

// The tree is fixed by seed 5, and the same two engines are reused through every run. Each run
// therefore starts with the cache that earlier runs with other settings left behind.
TEST(PreparationDifferential, SeveralThreadsLeaveWhatOneLeaves) {
  std::mt19937 random(5);
  TTempDir tree;
  for (int i = 0; i < 40; ++i) {
    std::string name = tree.File("p");
    name += std::to_string(i);
    name += i % 3 ? ".png" : ".jpg";
    // This holds for i = 7, 18 and 29, which gives two .png names and one .jpg name holding the
    // same text.
    if (i % 11 == 7) {
      WriteBytes(name, "not a picture");  // fails in the middle of the search
    } else if (i % 3) {
      WritePng(name, NoiseImage(20 + static_cast<int>(random() % 30), 20 + static_cast<int>(random() % 30), random()));
    } else {
      WriteJpeg(name, PhotoLikeImage(40 + static_cast<int>(random() % 40), 30), 85);
    }
  }
  TTempDir homeSerial, homeParallel;
  TStorage serialStorage(homeSerial.Path(), TInfo()), parallelStorage(homeParallel.Path(), TInfo());
  TEngine serial(serialStorage, false), parallel(parallelStorage, false);
  // Only the serial engine is switched off; the other one keeps its default parallel preparation.
  serial.SetParallelPreparation(false);
  // Runs with other variant sets and a small cache: hits, incomplete hits and take-overs.
  const struct {
    std::uint8_t Variants;
    int Capacity;
  } runs[] = {{0x01, 25}, {0x05, 25}, {0x3F, 25}, {0x3F, 10}, {0x13, 100}};
  for (const auto& run : runs) {
    for (TEngine* engine : {&serial, &parallel}) {
      engine->Spec().Folders.clear();
      engine->AddFolder(tree.Path());
      engine->Spec().Options.PicsComp = true;
      engine->Spec().Options.Tolerance = 3;
      engine->Spec().Options.PicVariants = TPicVariants::FromBits(run.Variants);
      engine->Spec().Options.CacheCount = run.Capacity;
      engine->ApplySettings();
    }
    const TPrepared one = Prepare(serial, serialStorage);
    const TPrepared many = Prepare(parallel, parallelStorage);
    EXPECT_EQ(one.Result, many.Result) << int(run.Variants);
    EXPECT_EQ(one.LastError, many.LastError);
    EXPECT_EQ(one.Log, many.Log) << int(run.Variants);
    EXPECT_EQ(one.Statuses, many.Statuses);
    // EXPECT_TRUE is used so that a mismatch reports this message rather than printing the long
    // binary strings.
    EXPECT_TRUE(one.Records == many.Records) << "records differ, variants " << int(run.Variants);
    EXPECT_TRUE(one.CacheFiles == many.CacheFiles) << "cache files differ, variants " << int(run.Variants);
    EXPECT_EQ(serial.GroupCount(), parallel.GroupCount());
  }
}
