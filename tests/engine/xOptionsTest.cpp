// The options and the folder list in the settings file.

#include <gtest/gtest.h>

#include <filesystem>

#include "xEngine.h"
#include "xStorage.h"
#include "xTestFiles.h"

namespace {

// Reads the settings file as raw bytes, so tests can check the keys and their order as written,
// not only as parsed.
std::string Ini(const TTempDir& dir) { return ReadBytes(dir.File("twinsifter.ini")); }

}  // namespace

TEST(Options, FirstStartHasTheDefaults) {
  TTempDir dir;
  TStorage storage(dir.Path(), TInfo());
  TEngine engine(storage, false);
  // The directory is fresh and holds no settings file, so every value here is a built-in default.
  const TCompOpts& o = engine.Spec().Options;
  EXPECT_EQ(o.Tolerance, 0);
  EXPECT_EQ(o.FileMask, "*.*");
  EXPECT_EQ(o.PathMask, "*");
  EXPECT_FALSE(o.UseSample || o.UseFile || o.UsePath || o.FileEx || o.PathEx || o.PicsComp || o.PicsOnly ||
               o.PicContent);
  EXPECT_TRUE(o.SubFolders && o.MP3Comp && o.ZeroIgnore && o.DelUndo && o.moPicQuality && o.moFileOlder && o.Cache);
  EXPECT_EQ(o.FileComp, 3);
  EXPECT_EQ(o.Priority, 1);
  EXPECT_EQ(o.PicVariants, TPicVariants());
  EXPECT_EQ(o.CacheCount, 5000);
  EXPECT_EQ(o.Thumbs, 3);
  EXPECT_TRUE(engine.Spec().Folders.empty());
}

TEST(Options, SaveWritesEveryKeyAndLoadReadsThemBack) {
  TTempDir dir;
  // The sample file must exist: a later load forgets a SampleFile that points at no file.
  std::filesystem::create_directory(dir.File("sample"));
  WriteBytes(dir.File("sample/s.jpg"), "x");
  {
    TStorage storage(dir.Path(), TInfo());
    TCompOpts options;
    options.Tolerance = 7;
    options.FileMask = "*.png";
    options.FileComp = 4;
    options.PicVariants = TPicVariants().Include(2).Include(6);
    options.SampleFile = dir.File("sample/s.jpg");
    options.UseSample = true;
    options.CacheCount = 300;
    options.moFileOlder = false;
    EXPECT_TRUE(options.Save(storage));
  }
  const std::string ini = Ini(dir);
  // The PO_ keys carry the picture variants one by one: Include(2) and Include(6) give PO_2=1 and
  // PO_6=1, with the other four at 0. SampleFile is matched only by its key because its value is a
  // temporary path.
  const std::string expectedOrder[] = {"Tolerance=7",  "FileMask=*.png", "PathMask=*",  "FileEx=0",     "PathEx=0",
                                       "UseFile=0",    "UsePath=0",      "SubFolders=1", "PicsComp=0",  "MP3Comp=1",
                                       "PicsOnly=0",   "ZeroIgnore=1",   "DelUndo=1",   "DestFolder=", "FileComp=4",
                                       "Priority=1",   "Thumbs=3",       "UseSample=1", "SampleFile=", "PicContent=0",
                                       "PO_1=0",       "PO_2=1",         "PO_3=0",      "PO_4=0",      "PO_5=0",
                                       "PO_6=1",       "moPicQuality=1", "moFileOlder=0", "Cache=1",   "CacheCount=300"};
  std::size_t at = ini.find("[OPTIONS]");
  ASSERT_NE(at, std::string::npos) << ini;
  // Each key is searched from where the previous one was found, so a key that is present but
  // written earlier fails, just as a missing one does.
  for (const std::string& key : expectedOrder) {
    const std::size_t found = ini.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " missing or out of order in\n" << ini;
    at = found;
  }
  TStorage storage(dir.Path(), TInfo());
  TCompOpts loaded;
  loaded.Load(storage);
  EXPECT_EQ(loaded.Tolerance, 7);
  EXPECT_EQ(loaded.FileMask, "*.png");
  EXPECT_EQ(loaded.FileComp, 4);
  EXPECT_EQ(loaded.PicVariants, TPicVariants().Include(2).Include(6));
  EXPECT_EQ(loaded.SampleFile, dir.File("sample/s.jpg"));
  EXPECT_FALSE(loaded.moFileOlder);
  EXPECT_EQ(loaded.CacheCount, 300);
}

TEST(Options, LoadKeepsFieldsForMissingOrBadKeys) {
  TTempDir dir;
  WriteBytes(dir.File("twinsifter.ini"),
             "[OPTIONS]\nTolerance=abc\nPO_2=1\nPO_0=0\nSampleFile=/no/such/file\nFileMask=*.gif\n"
             "SubFolders=0\nCacheCount=0x10\nOldKey=1\n");
  TStorage storage(dir.Path(), TInfo());
  TCompOpts options;
  options.Load(storage);
  EXPECT_EQ(options.Tolerance, 0);
  EXPECT_EQ(options.PicVariants, TPicVariants().Include(2)) << "element 0 stays";
  EXPECT_EQ(options.SampleFile, "") << "a sample that no longer exists is forgotten";
  EXPECT_EQ(options.FileMask, "*.gif");
  EXPECT_FALSE(options.SubFolders);
  // CacheCount=0x10 is read as hexadecimal, which gives 16.
  EXPECT_EQ(options.CacheCount, 16);
  EXPECT_TRUE(options.Save(storage));
  // OldKey was never loaded, and Save clears the OPTIONS section before writing, so the key does
  // not survive.
  EXPECT_EQ(Ini(dir).find("OldKey"), std::string::npos) << "saving erases the section first";
}

TEST(Options, UnknownMethodInTheFileFallsBackToTheDefault) {
  TTempDir dir;
  WriteBytes(dir.File("twinsifter.ini"), "[OPTIONS]\nFileComp=9\n");
  TStorage storage(dir.Path(), TInfo());
  TEngine engine(storage, false);
  // FileComp=9 is not an accepted method, so the engine keeps the default of 3.
  EXPECT_EQ(engine.Spec().Options.FileComp, 3);
}

TEST(Folders, MissingFoldersAreDroppedAndTheRestRenumbered) {
  TTempDir dir;
  std::filesystem::create_directory(dir.File("a"));
  std::filesystem::create_directory(dir.File("c"));
  // Folder b is never created, so F_1 is dropped. E_0=0 disables a, and R_2=1 marks c as a
  // reference.
  WriteBytes(dir.File("twinsifter.ini"), "[FOLDERS]\nCount=3\nF_0=" + dir.File("a") + "\nE_0=0\nF_1=" +
                                             dir.File("b") + "\nF_2=" + dir.File("c") + "\nR_2=1\n");
  {
    TStorage storage(dir.Path(), TInfo());
    TEngine engine(storage);
    ASSERT_EQ(engine.Spec().Folders.size(), 2U);
    // The entry fields are path, enabled, reference. The next line shows that a two-field entry
    // leaves the third field false.
    EXPECT_EQ(engine.Spec().Folders[0], (TFolderEntry{dir.File("a"), false}));
    EXPECT_EQ(engine.Spec().Folders[0], (TFolderEntry{dir.File("a"), false, false})) << "R_ missing: no reference";
    EXPECT_EQ(engine.Spec().Folders[1], (TFolderEntry{dir.File("c"), true, true})) << "E_ missing: enabled";
  }
  const std::string ini = Ini(dir);
  // The engine rewrites the list as it now stands: Count=2, indices 0 and 1 with no gap, and E_
  // and R_ written out for each folder.
  EXPECT_NE(ini.find("Count=2\nF_0=" + dir.File("a") + "\nE_0=0\nR_0=0\nF_1=" + dir.File("c") + "\nE_1=1\nR_1=1\n"),
            std::string::npos)
      << ini;
}

// Counts from a damaged file are bounded where they are read: the engine starts at once.
TEST(Folders, ADamagedCountIsBounded) {
  TTempDir dir;
  std::filesystem::create_directory(dir.File("a"));
  WriteBytes(dir.File("twinsifter.ini"), "[FOLDERS]\nCount=2147483647\nF_0=" + dir.File("a") +
                                             "\n[OPTIONS]\nThumbs=2147483647\n");
  TStorage storage(dir.Path(), TInfo());
  TEngine engine(storage, false);
  // Count claims far more folders than there are, yet only the F_ keys present become entries.
  ASSERT_EQ(engine.Spec().Folders.size(), 1U);
  EXPECT_EQ(engine.Spec().Folders[0].Path, dir.File("a"));
  EXPECT_EQ(engine.Spec().Options.Thumbs, TCompOpts().Thumbs) << "out of range: the default stays";
}

TEST(Folders, EditingTheListAsksForARescan) {
  TTempDir dir;
  TStorage storage(dir.Path(), TInfo());
  TEngine engine(storage, false);
  engine.SetRescanNeeded(false);
  // Adding a path that does not exist still succeeds and returns its index.
  EXPECT_EQ(engine.AddFolder("/x"), 0);
  EXPECT_TRUE(engine.RescanNeeded());
  engine.SetRescanNeeded(false);
  engine.SetFolderEnabled(0, false);
  EXPECT_TRUE(engine.RescanNeeded());
  EXPECT_EQ(engine.EnabledFolderCount(), 0);
  engine.SetRescanNeeded(false);
  // Index 1 is out of range: the delete fails and leaves the rescan flag untouched.
  EXPECT_FALSE(engine.DeleteFolder(1));
  EXPECT_FALSE(engine.RescanNeeded());
  EXPECT_TRUE(engine.DeleteFolder(0));
  EXPECT_TRUE(engine.RescanNeeded());
}
