// The search run: scanning, the comparison phase, groups, messages, progress and stop.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

#include "xDropOverride.h"
#include "xEngine.h"
#include "xLog.h"
#include "xStorage.h"
#include "xTestFiles.h"

namespace fs = std::filesystem;

class EngineTest : public testing::Test {
protected:
  // Storage and Engine are built in member declaration order, so Home exists before Storage reads
  // Home.Path() and Storage is complete before Engine takes it. Root ends in a slash so that
  // cutting Root.size() characters from a record's name leaves a tree-relative name. The two
  // callbacks record every status text and percent in order, so tests can compare whole sequences.
  EngineTest() : Storage(Home.Path(), TInfo()), Engine(Storage, false) {
    Root = Tree.Path() + "/";
    Engine.SetOnStatus([this](const std::string& text) { Statuses.push_back(text); });
    Engine.SetOnProgress([this](int percent) { Progress.push_back(percent); });
  }

  // Writes a file below the tree, with its modification time `age` days in the past.
  std::string Make(const std::string& relative, const std::string& content, int age = 0) {
    // Parent folders are created first so nested names such as "sub/deeper/d.txt" can be written.
    // The age is turned into hours, so age 2 moves the time 48 hours back. The full path is
    // returned so it can serve as a sample file.
    const std::string path = Root + relative;
    fs::create_directories(fs::path(path).parent_path());
    WriteBytes(path, content);
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * age);
    fs::last_write_time(path, when);
    return path;
  }

  // Lists each group's members in the engine's order, with Root stripped from every name; for
  // example Root + "sub/b" becomes "sub/b". This assumes every record's name starts with Root.
  std::vector<std::vector<std::string>> GroupNames() const {
    std::vector<std::vector<std::string>> groups;
    for (int g = 0; g < Engine.GroupCount(); ++g) {
      groups.emplace_back();
      for (int i = 0; i < Engine.Groups(g)->Count(); ++i) {
        const std::string& name = Engine.Groups(g)->Items(i)->FileName;
        groups.back().push_back(name.substr(Root.size()));
      }
    }
    return groups;
  }

  std::vector<std::string> FileNames() const {
    std::vector<std::string> names;
    // Same stripping as GroupNames, over all scanned records in the engine's order.
    for (int i = 0; i < Engine.FileCount(); ++i) names.push_back(Engine.Files(i)->FileName.substr(Root.size()));
    return names;
  }

  std::vector<TLogCapture::TLine> LogWithoutBanner() const {
    std::vector<TLogCapture::TLine> lines = Log.Lines();
    // Drops the four banner lines (dash rule, system description, memory line, dash rule) that
    // BannerOpensEverySearch checks, but only when the first line is plain. A log with fewer than
    // four lines comes back whole.
    if (lines.size() >= 4 && lines[0].Level == llPlain) lines.erase(lines.begin(), lines.begin() + 4);
    return lines;
  }

  TTempDir Home, Tree;
  std::string Root;
  TStorage Storage;
  TEngine Engine;
  TLogCapture Log;
  std::vector<std::string> Statuses;
  std::vector<int> Progress;
};

TEST_F(EngineTest, EarlyEndsLeaveTheirMessages) {
  // With no folders at all, Execute fails at once and leaves the engine idle.
  EXPECT_FALSE(Engine.Execute());
  EXPECT_EQ(Engine.LastError(), "No folders selected to compare");
  EXPECT_FALSE(Engine.IsRunning());

  Engine.AddFolder(Tree.Path());
  Engine.SetFolderEnabled(0, false);
  EXPECT_FALSE(Engine.Execute());
  // A folder that is present but disabled counts as nothing to compare.
  EXPECT_EQ(Engine.LastError(), "There is noting to compare");

  Engine.SetFolderEnabled(0, true);
  Make("only.txt", "one");
  EXPECT_FALSE(Engine.Execute());
  EXPECT_EQ(Engine.LastError(), "There is noting to compare");
  // One file gives no pair. The failed run leaves a rescan pending, so the file written below is
  // picked up by the next Execute.
  EXPECT_TRUE(Engine.RescanNeeded());

  Engine.Spec().Options.UseFile = true;
  // An unclosed bracket: the mask error is reported only once there are two files to reach it.
  Engine.Spec().Options.FileMask = "[abc";
  Make("second.txt", "two");
  EXPECT_FALSE(Engine.Execute());
  EXPECT_EQ(Engine.LastError(), "'[abc' is an invalid mask at (1)");
  EXPECT_FALSE(Engine.IsRunning());
}

TEST_F(EngineTest, BannerOpensEverySearch) {
  Engine.AddFolder(Tree.Path());
  Make("a", "x");
  Make("b", "x");
  ASSERT_TRUE(Engine.Execute());
  const auto lines = Log.Lines();
  // The log is cleared once before the banner is written, so every search starts with an empty
  // log.
  EXPECT_EQ(Log.Clears(), 1);
  ASSERT_GE(lines.size(), 6U);
  EXPECT_EQ(lines[0], (TLogCapture::TLine{std::string(59, '-'), llPlain, false}));
  EXPECT_EQ(lines[1].Text, Storage.SysInfo().GetWindowsDescription());
  EXPECT_EQ(lines[2].Text.rfind("Memory : ", 0), 0U);
  EXPECT_NE(lines[2].Text.find(" MB out of "), std::string::npos) << lines[2].Text;
  EXPECT_EQ(lines[3], lines[0]);
  EXPECT_EQ(lines[4], (TLogCapture::TLine{"2 files found", llInfo, false}));
  // Two files give 2 * 1 / 2 = 1 combination.
  EXPECT_EQ(lines[5], (TLogCapture::TLine{"1 combinations produced", llInfo, false}));
}

TEST_F(EngineTest, ThreeCopiesFormOneGroupInDiscoveryOrder) {
  Engine.AddFolder(Tree.Path());
  Make("f0", "same");
  Make("f1", "same");
  Make("f2", "same");
  Make("other", "diff");
  ASSERT_TRUE(Engine.Execute()) << Engine.LastError();
  EXPECT_EQ(Engine.LastError(), "");
  // f1 is listed first in the group, then f0, then f2. The file with other content forms no group.
  EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{{"f1", "f0", "f2"}}));
  EXPECT_FALSE(Engine.RescanNeeded());
  const std::vector<std::string> statuses = {"Scanning folders ...", Root, "Comparing 4 files ...",
                                             "Comparing : 1 out of 4", "Comparing : 2 out of 4",
                                             "Comparing : 3 out of 4"};
  EXPECT_EQ(Statuses, statuses);
  // Four files give three status rows, since the last file has no later partner. Progress starts
  // at 0 and moves by thirds: 33, 66, 100.
  EXPECT_EQ(Progress, (std::vector<int>{0, 33, 66, 100}));
}

TEST_F(EngineTest, ScanTakesFilesInPreOrderAndLeavesHiddenAndSpecialEntriesOut) {
  Make("b.txt", "1");
  Make("a.txt", "2");
  Make("sub/c.txt", "3");
  Make("sub/deeper/d.txt", "4");
  Make(".hidden", "5");
  Make(".hiddendir/e.txt", "6");
  Make("readonly.txt", "7");
  fs::permissions(Root + "readonly.txt", fs::perms::owner_read);
  fs::create_symlink(Root + "a.txt", Root + "link.txt");
  fs::create_directory_symlink(Root + "sub", Root + "linkdir");
  ASSERT_EQ(::mkfifo((Root + "pipe").c_str(), 0600), 0);
  Engine.AddFolder(Tree.Path());
  ASSERT_TRUE(Engine.Execute());
  // Files in a folder come sorted by name before its subfolders are entered. Dot-named files and
  // folders, symlinks to files or folders, and the FIFO are left out, while the read-only file is
  // kept.
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"a.txt", "b.txt", "readonly.txt", "sub/c.txt", "sub/deeper/d.txt"}));

  Engine.Spec().Options.SubFolders = false;
  // A changed option alone does not force a new scan (see SearchingAgainReusesTheRecords), so the
  // rescan is requested explicitly.
  Engine.SetRescanNeeded(true);
  ASSERT_TRUE(Engine.Execute());
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"a.txt", "b.txt", "readonly.txt"}));
}

TEST_F(EngineTest, AFolderReachedTwiceIsScannedOnce) {
  Make("a", "same");
  Make("sub/b", "same");
  Engine.AddFolder(Tree.Path());
  Engine.AddFolder(Root + "sub");
  Engine.AddFolder(Root + "sub/");
  ASSERT_TRUE(Engine.Execute());
  // The same folder reached three ways, one of them with a trailing slash, still yields one record
  // per file.
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"a", "sub/b"}));
  EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{{"sub/b", "a"}}));
}

TEST_F(EngineTest, HardLinksAreNeverDuplicatesOfEachOther) {
  Make("a", "same");
  fs::create_hard_link(Root + "a", Root + "b");
  Engine.AddFolder(Tree.Path());
  // The method changes between passes, which marks a rescan as needed (see
  // ChangingTheMethodAsksForARescanOnlyWhenItChanges).
  for (const std::uint8_t method : {0, 1, 3}) {
    Engine.SetFileComp(method);
    ASSERT_TRUE(Engine.Execute());
    EXPECT_EQ(Engine.FileCount(), 2);
    EXPECT_EQ(Engine.GroupCount(), 0) << "two records, but never a pair";
  }
  Make("c", "same");
  Engine.SetRescanNeeded(true);
  ASSERT_TRUE(Engine.Execute());
  ASSERT_EQ(Engine.GroupCount(), 1);
  // The group holds c and only one of the two hard-linked names.
  EXPECT_EQ(GroupNames()[0].size(), 2U) << "the copy joins one link; the other link is that file again";
}

TEST_F(EngineTest, FiltersOfAddFile) {
  Make("empty1", "");
  Make("empty2", "");
  Make("photo.JPG", "jpeg-ish");
  Make("photo-copy.jpg", "jpeg-ish");
  Make("notes.txt", "jpeg-ish");
  Make("photos/inside.txt", "jpeg-ish");
  Engine.AddFolder(Tree.Path());
  const struct {
    const char* What;
    std::function<void(TCompOpts&)> Set;
    std::vector<std::string> Files;
  } cases[] = {
      {"defaults", [](TCompOpts&) {}, {"notes.txt", "photo-copy.jpg", "photo.JPG", "photos/inside.txt"}},
      {"empty files kept", [](TCompOpts& o) { o.ZeroIgnore = false; },
       {"empty1", "empty2", "notes.txt", "photo-copy.jpg", "photo.JPG", "photos/inside.txt"}},
      {"mask", [](TCompOpts& o) { o.UseFile = true, o.FileMask = "*.jpg"; }, {"photo-copy.jpg", "photo.JPG"}},
      {"mask leaves out", [](TCompOpts& o) { o.UseFile = true, o.FileMask = "*.jpg", o.FileEx = true; },
       {"notes.txt", "photos/inside.txt"}},
      {"empty mask leaves out nothing", [](TCompOpts& o) { o.UseFile = true, o.FileMask = "", o.FileEx = true; },
       {"notes.txt", "photo-copy.jpg", "photo.JPG", "photos/inside.txt"}},
      {"pictures only", [](TCompOpts& o) { o.PicsOnly = true; }, {"photo-copy.jpg", "photo.JPG"}},
      {"path mask skips the subtree", [](TCompOpts& o) { o.UsePath = true, o.PathMask = "*/photos/*"; }, {}},
      {"path mask", [](TCompOpts& o) { o.UsePath = true, o.PathMask = "*/ph?tos/*"; }, {}},
  };
  for (const auto& c : cases) {
    // Each case starts from default options. By default empty files are skipped, because the case
    // that sets ZeroIgnore to false is the one that lists them.
    Engine.Spec().Options = TCompOpts();
    c.Set(Engine.Spec().Options);
    Engine.SetRescanNeeded(true);
    // The result is not checked, because cases that keep fewer than two files fail with nothing to
    // compare. FileNames still shows what the scan kept.
    Engine.Execute();
    // "photo.JPG" passes "*.jpg", so mask matching ignores case. FileEx inverts the mask, yet an
    // empty mask with FileEx set still excludes nothing. Both path-mask cases keep no files at
    // all.
    EXPECT_EQ(FileNames(), c.Files) << c.What;
  }
  // A path mask the tree's own folder passes lets the whole subtree in.
  Engine.Spec().Options = TCompOpts();
  Engine.Spec().Options.UsePath = true;
  Engine.Spec().Options.PathMask = Root + "*";
  Engine.SetRescanNeeded(true);
  ASSERT_TRUE(Engine.Execute());
  // The four non-empty files: notes.txt, photo-copy.jpg, photo.JPG and photos/inside.txt.
  EXPECT_EQ(FileNames().size(), 4U);
  // With "Skip empty files" off, every empty file is content-identical.
  Engine.Spec().Options = TCompOpts();
  Engine.Spec().Options.ZeroIgnore = false;
  Engine.SetRescanNeeded(true);
  ASSERT_TRUE(Engine.Execute());
  // The two empty files come back as one group, empty2 first.
  EXPECT_EQ(GroupNames()[0], (std::vector<std::string>{"empty2", "empty1"}));
}

TEST_F(EngineTest, EveryMethodTellsFilesApartByTheirLastByte) {
  // The three files differ only in their last byte: a ends in 'q', while b and c end in 'r'.
  std::string content(300000, 'q');
  Make("a", content);
  content.back() = 'r';
  Make("b", content);
  Make("c", content);
  Engine.AddFolder(Tree.Path());
  for (int method = 0; method <= 4; ++method) {
    Engine.SetFileComp(method);
    ASSERT_TRUE(Engine.Execute()) << method;
    EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{{"c", "b"}})) << "method " << method;
    if (method > 0) {
      // b has a twin, so its whole file was digested by the method chosen.
      EXPECT_EQ(Engine.Files(1)->Digest.Length, method == 1 ? 4 : method == 4 ? 20 : 16);
    }
  }
}

TEST_F(EngineTest, FilesBeyondTheDigestLimitAreComparedOnlyByBytes) {
  for (const char* name : {"big1", "big2"}) {
    std::ofstream(Root + name).close();
    // Both files have identical zero content.
    fs::resize_file(Root + name, 600000000);  // sparse: cheap to make and to read
  }
  Engine.AddFolder(Tree.Path());
  Engine.SetFileComp(fcMd5);
  EXPECT_TRUE(Engine.Execute());
  EXPECT_EQ(Engine.GroupCount(), 0);
  // Digest-based methods skip files of this size entirely, so the limit lies below 600000000
  // bytes. Only fcBytes pairs them.
  EXPECT_TRUE(Engine.Files(0)->Digest.Empty()) << "never read";
  Engine.SetFileComp(fcBytes);
  EXPECT_TRUE(Engine.Execute());
  EXPECT_EQ(Engine.GroupCount(), 1);
}

TEST_F(EngineTest, ChangingTheMethodAsksForARescanOnlyWhenItChanges) {
  Engine.SetRescanNeeded(false);
  // Setting the method that is already in force leaves the rescan flag false.
  Engine.SetFileComp(Engine.Spec().Options.FileComp);
  EXPECT_FALSE(Engine.RescanNeeded());
  Engine.SetFileComp(fcSha);
  EXPECT_TRUE(Engine.RescanNeeded());
  EXPECT_EQ(Engine.Spec().Options.FileComp, fcSha);
}

TEST_F(EngineTest, SavedMethodIsInForceFromTheFirstSearch) {
  Make("a", "same");
  Make("b", "same");
  // The ini file is written before the storage is built, so the saved method and folder are loaded
  // at construction, without any AddFolder call.
  WriteBytes(Home.File("twinsifter.ini"), "[OPTIONS]\nFileComp=4\n[FOLDERS]\nCount=1\nF_0=" + Tree.Path() + "\n");
  TStorage storage(Home.Path(), TInfo());
  TEngine engine(storage, false);
  ASSERT_TRUE(engine.Execute());
  EXPECT_EQ(engine.Files(0)->Digest.Length, 20) << "SHA-0";
}

TEST_F(EngineTest, SearchingAgainReusesTheRecords) {
  Make("a", "same");
  Make("b", "same");
  Engine.AddFolder(Tree.Path());
  ASSERT_TRUE(Engine.Execute());
  const TFileData* first = Engine.Files(0);
  Make("c", "same");  // not seen: no rescan
  Statuses.clear();
  ASSERT_TRUE(Engine.Execute());
  // Without a rescan the same record objects are reused: c is never seen and no "Scanning folders
  // ..." status is shown.
  EXPECT_EQ(Engine.Files(0), first);
  EXPECT_EQ(Engine.FileCount(), 2);
  EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{{"b", "a"}}));
  EXPECT_EQ(Statuses.front(), "Comparing 2 files ...");
}

TEST_F(EngineTest, StopDuringTheScan) {
  for (const char* name : {"f0", "f1", "f2", "f3", "f4"}) Make(name, "x");
  Engine.AddFolder(Tree.Path());
  int seen = 0;
  Engine.SetOnPumpEvents([&] {
    // The pump callback runs during the scan; stopping on its second call ends the scan early.
    if (++seen == 2) Engine.Stop();
  });
  EXPECT_FALSE(Engine.Execute());
  EXPECT_EQ(Engine.LastError(), "Scanning aborted!");
  // A scan that was stopped leaves a rescan pending, so a later search starts from a fresh scan.
  EXPECT_TRUE(Engine.RescanNeeded());
  EXPECT_FALSE(Engine.IsRunning());
}

TEST_F(EngineTest, StopDuringTheComparisonKeepsTheGroupsSoFar) {
  const char* names[] = {"f0", "f1", "f2", "f3", "f4", "f5"};
  // Six 300000-byte files in three equal pairs: f0/f1 hold 'a', f2/f3 hold 'b', f4/f5 hold 'c'.
  for (int i = 0; i < 6; ++i) Make(names[i], std::string(300000, static_cast<char>('a' + i / 2)));
  Engine.AddFolder(Tree.Path());
  Engine.SetFileComp(fcBytes);
  Engine.SetOnStatus([&](const std::string& text) {
    if (text == "Comparing : 3 out of 6") Engine.Stop();
  });
  // A stop during comparison still makes Execute return true; the message goes to LastError and
  // the groups found so far are kept.
  EXPECT_TRUE(Engine.Execute());
  EXPECT_EQ(Engine.LastError(), "Comparison aborted");
  // Row 3 is f2, and its match with f3 is completed; the f4/f5 pair is never reached.
  EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{{"f1", "f0"}, {"f3", "f2"}}))
      << "the row being shown was finished";
  EXPECT_FALSE(Engine.RescanNeeded());

  // A stop inside a byte-by-byte comparison ends it after the block being read.
  Engine.SetOnStatus(nullptr);
  int blocks = 0;
  Engine.SetOnPumpEvents([&] {
    // No rescan is pending, so the first pump now comes from the first block compared rather than
    // from the scan.
    if (++blocks == 1) Engine.Stop();
  });
  EXPECT_TRUE(Engine.Execute());
  EXPECT_EQ(Engine.LastError(), "Comparison aborted");
  EXPECT_EQ(Engine.GroupCount(), 0);
}

TEST_F(EngineTest, UnreadableFilesAreWarnedAboutAndTakeNoFurtherPart) {
  // Skipped whenever RunsWithFileOverride() reports true.
  if (RunsWithFileOverride()) return;
  Make("a", "same");
  Make("b", "same");
  Make("c", "same");
  // With all permissions removed, a and b cannot be opened; c stays readable but has no partner
  // left.
  fs::permissions(Root + "a", fs::perms::none);
  fs::permissions(Root + "b", fs::perms::none);
  Engine.AddFolder(Tree.Path());
  for (const int method : {fcMd5, fcBytes}) {
    Engine.SetFileComp(method);
    ASSERT_TRUE(Engine.Execute()) << method;
    EXPECT_EQ(Engine.GroupCount(), 0) << method;
    EXPECT_TRUE(Engine.Files(0)->Failed && Engine.Files(1)->Failed) << method;
    EXPECT_FALSE(Engine.Files(2)->Failed) << method;
    // The later record of the first pair is read first.
    const std::vector<TLogCapture::TLine> warnings = {{"Failed to open \"" + Root + "b\"", llWarning, false},
                                                       {"Failed to open \"" + Root + "a\"", llWarning, false}};
    std::vector<TLogCapture::TLine> logged;
    for (const auto& line : Log.Lines())
      if (line.Level == llWarning) logged.push_back(line);
    // Each search clears the log first, so exactly this run's two warnings are expected.
    EXPECT_EQ(logged, warnings) << method;
  }
}

TEST_F(EngineTest, SampleModeFindsCopiesOfTheSample) {
  const std::string sample = Make("sample.bin", "needle");
  Make("copy1", "needle");
  Make("other", "hay");
  Make("copy2", "needle");
  Engine.AddFolder(Tree.Path());
  Engine.Spec().Options.UseSample = true;
  Engine.Spec().Options.SampleFile = sample;
  ASSERT_TRUE(Engine.Execute());
  // The sample file is placed first even though the scan also reaches it, and it appears only
  // once.
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"sample.bin", "copy1", "copy2", "other"}))
      << "the sample first, and listed once";
  // The group holds only the copies, not the sample itself; "other" stays out. The last status is
  // row 3 of 4.
  EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{{"copy1", "copy2"}}));
  EXPECT_EQ(Statuses.back(), "Searching : 3 out of 4");

  Engine.Spec().Options.SampleFile = Root + "gone";
  Engine.SetRescanNeeded(true);
  EXPECT_FALSE(Engine.Execute());
  // A missing sample ends the search with Execute returning false.
  EXPECT_EQ(Engine.LastError(), "Failed to retrieve sample file information");

  // A sample written another way names the same file: never its own duplicate.
  Engine.Spec().Options.SampleFile = Root + "./sample.bin";
  Engine.SetRescanNeeded(true);
  ASSERT_TRUE(Engine.Execute());
  // Written with "./", the sample and the scanned sample.bin become two records, yet they are not
  // grouped together.
  EXPECT_EQ(Engine.FileCount(), 5);
  EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{{"copy1", "copy2"}}));
}

TEST_F(EngineTest, FilesThatVanishAreNoDuplicates) {
  Make("a", "same");
  Make("b", "same");
  Engine.AddFolder(Tree.Path());
  Engine.SetFileComp(fcBytes);
  ASSERT_TRUE(Engine.Execute());
  fs::remove(Root + "a");
  // The record for a survives without a rescan; reading it fails, so it is marked Failed and forms
  // no pair.
  ASSERT_TRUE(Engine.Execute());  // no rescan: the record is still there
  EXPECT_EQ(Engine.GroupCount(), 0);
  EXPECT_TRUE(Engine.Files(0)->Failed);
}

TEST_F(EngineTest, CombinationCountDoesNotOverflow) {
  // 70,000 empty records would take a while to compare; the count is what matters here.
  const std::int64_t n = 70000;
  // 2449965000 is larger than 2147483647, so the count needs 64-bit arithmetic.
  EXPECT_EQ(n * (n - 1) / 2, 2449965000LL);
  Make("a", "1");
  Make("b", "2");
  Engine.AddFolder(Tree.Path());
  ASSERT_TRUE(Engine.Execute());
  EXPECT_EQ(LogWithoutBanner()[1].Text, "1 combinations produced");
}

TEST_F(EngineTest, FileThatShrinksWhileComparedStopsTheSearch) {
  // After the first block of a byte-by-byte comparison the second file loses its tail, so the
  // next read comes back short.
  const std::string content(400000, 'z');
  const std::string sample = Make("a", content);
  const std::string shrinking = Make("b", content);
  Engine.AddFolder(Tree.Path());
  Engine.SetFileComp(fcBytes);
  const struct {
    bool Sample;
    const char* Error;
  } cases[] = {{false, "Comparison aborted"}, {true, "File reading error"}};
  for (const auto& c : cases) {
    // The shrunk file is restored to full size before each case.
    WriteBytes(shrinking, content);
    Engine.Spec().Options.UseSample = c.Sample;
    Engine.Spec().Options.SampleFile = sample;
    Engine.SetRescanNeeded(true);
    int pumps = 0;  // one for each of the two files scanned, then one for each block compared
    Engine.SetOnPumpEvents([&] {
      // The third pump comes right after the first block, so the next read of b falls short.
      if (++pumps == 3) fs::resize_file(shrinking, 1000);
    });
    EXPECT_TRUE(Engine.Execute()) << c.Error;
    // The same short read is reported as "Comparison aborted" in the normal search but as "File
    // reading error" in sample mode, and both cases return true.
    EXPECT_EQ(Engine.LastError(), c.Error);
    EXPECT_EQ(Engine.GroupCount(), 0);
    EXPECT_FALSE(Engine.IsRunning());
  }
}

TEST_F(EngineTest, ASecondSearchDoesNotStartWhileOneRuns) {
  Make("a", "same");
  Make("b", "same");
  Engine.AddFolder(Tree.Path());
  bool nested = true;
  Engine.SetOnStatus([&](const std::string&) {
    // Execute is called again while the outer search is running; it must return false and leave
    // the outer run untouched.
    if (Engine.IsRunning()) nested = Engine.Execute();
  });
  EXPECT_TRUE(Engine.Execute());
  EXPECT_FALSE(nested);
  EXPECT_EQ(Engine.GroupCount(), 1);
}

TEST_F(EngineTest, IdenticalMP3FilesWithEmptyTagsAreFoundByContent) {
  // An ID3v1-style 128-byte block: "TAG" followed by zero bytes only.
  std::string tag = "TAG";
  tag.resize(128, '\0');
  const std::string audio(5000, 'a');
  Make("one.mp3", audio + tag);
  Make("two.mp3", audio + tag);
  std::string titled = "TAGSong";
  titled.resize(128, '\0');
  Make("three.mp3", std::string(7000, 'b') + titled);
  Engine.AddFolder(Tree.Path());
  ASSERT_TRUE(Engine.Execute());
  EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{{"two.mp3", "one.mp3"}}));
  EXPECT_EQ(Engine.Files(0)->Kind(), TRecordKind::Plain) << "an empty tag makes no MP3 record";
  // Records are sorted by name, so Files(0) is one.mp3 and Files(1) is three.mp3, whose tag holds
  // a title.
  EXPECT_EQ(Engine.Files(1)->Kind(), TRecordKind::MP3) << "a title does";
}

// A search works on its settings as they were when it started. What the user changes while
// it runs (a folder unticked, the visual option ticked) is neither seen by it nor lost after it.
TEST_F(EngineTest, ChangesDuringASearchHoldForTheNextOne) {
  Make("a", "same");
  Make("b", "same");
  Make("other/c", "same");
  Engine.AddFolder(Tree.Path());
  Engine.AddFolder(Root + "other");
  // Only top-level files are scanned, but "other" is added as a folder of its own, so other/c is
  // still included.
  Engine.Spec().Options.SubFolders = false;
  bool changed = false;
  Engine.SetOnStatus([&](const std::string& text) {
    // The changes are made once, at the first "Comparing " status, after the scan is over.
    if (changed || text.rfind("Comparing ", 0) != 0) return;
    changed = true;
    Engine.SetFolderEnabled(1, false);
    Engine.Spec().Options.PicsComp = true;
  });
  ASSERT_TRUE(Engine.Execute()) << Engine.LastError();
  ASSERT_TRUE(changed);
  EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{{"b", "a", "other/c"}})) << "searched as started";
  // Disabling a folder while the search runs still marks a rescan as needed for the next search.
  EXPECT_TRUE(Engine.RescanNeeded()) << "the unticked folder must be taken into account next time";
  EXPECT_TRUE(Engine.Spec().Options.PicsComp) << "the user's tick stays";
  EXPECT_FALSE(Engine.Spec().Folders[1].Enabled);

  Engine.SetOnStatus(nullptr);
  ASSERT_TRUE(Engine.Execute());
  // The next search drops the disabled folder and groups only a and b.
  EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{{"b", "a"}}));
  EXPECT_FALSE(Engine.RescanNeeded());
}

// Whatever is thrown inside a search ends it with its message: the engine is idle again, the
// half made results are gone, and the next search scans afresh and runs.
TEST_F(EngineTest, AnErrorInsideASearchEndsItWithItsMessage) {
  Make("a", "same");
  Make("b", "same");
  Engine.AddFolder(Tree.Path());
  struct TCase {
    const char* Phase;
    bool OutOfMemory;
    const char* Message;
  };
  for (const TCase& c : {TCase{"Scanning", false, "no more of this"}, TCase{"Comparing :", true, "Out of memory"}}) {
    Engine.SetOnStatus([&](const std::string& text) {
      if (text.rfind(c.Phase, 0) != 0) return;
      // Thrown in the comparison phase, bad_alloc ends up as "Out of memory"; any other
      // exception's own text becomes the message.
      if (c.OutOfMemory) throw std::bad_alloc();
      throw std::runtime_error("no more of this");
    });
    EXPECT_FALSE(Engine.Execute()) << c.Phase;
    EXPECT_EQ(Engine.LastError(), c.Message);
    EXPECT_FALSE(Engine.IsRunning()) << c.Phase;
    EXPECT_EQ(Engine.GroupCount(), 0) << c.Phase;
    // After an exception the groups are gone and a rescan is pending.
    EXPECT_TRUE(Engine.RescanNeeded()) << c.Phase;
    Engine.SetOnStatus(nullptr);
    ASSERT_TRUE(Engine.Execute()) << Engine.LastError();
    EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{{"b", "a"}})) << c.Phase;
    // The good run cleared the rescan flag; setting it again makes the next case scan, so its
    // "Scanning" status can fire.
    Engine.SetRescanNeeded(true);
  }
}
