// File operations on results: moving (the overwrite question, moves onto the file itself,
// across filesystems, bad destinations), deleting to the trash or for good, showing and
// opening, the process priority.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <thread>

#include "../platform/xDesktopTestEnv.h"
#include "xDropOverride.h"
#include "xEngine.h"
#include "xLog.h"
#include "xStorage.h"
#include "xTestFiles.h"

namespace fs = std::filesystem;

namespace {

// Everything the move must keep of a file.
struct TFileState {
  // The whole byte content, compared to prove nothing was lost or truncated.
  std::string Content;
  // Only the permission bits, including setuid, setgid and sticky; StateOf masks the file type
  // away with 07777.
  mode_t Mode = 0;
  // Seconds and nanoseconds are checked separately, so a copy that keeps only whole seconds fails.
  timespec Modified {};
};

// Uses lstat, so a symbolic link is described as the link itself and not its target. A failed
// lstat is recorded as a test failure, but the function still returns a state built from the
// zeroed stat.
TFileState StateOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return {ReadBytes(path), info.st_mode & 07777, info.st_mtim};
}

// Content, mode and the full modification time must all match, so a move that copies without
// carrying over mode and time fails here.
void ExpectSameFile(const TFileState& expected, const std::string& path) {
  const TFileState actual = StateOf(path);
  // EXPECT_TRUE with == instead of EXPECT_EQ keeps a mismatch from printing both contents, which
  // can be megabytes of random bytes.
  EXPECT_TRUE(actual.Content == expected.Content) << path << ": content differs";
  EXPECT_EQ(actual.Mode, expected.Mode) << path;
  EXPECT_EQ(actual.Modified.tv_sec, expected.Modified.tv_sec) << path;
  EXPECT_EQ(actual.Modified.tv_nsec, expected.Modified.tv_nsec) << path;
}

// The same seed always gives the same bytes, so a failing run can be repeated. Only the low byte
// of each 32-bit output is kept by the cast.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Lists only the top level, hidden entries included. The names are sorted so comparisons do not
// depend on directory order. Because '.' sorts before letters, a ".Trash-…" folder comes before
// "big.bin".
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FileOpsTest : public testing::Test {
protected:
  // Members are built in declaration order, so Settings must stay declared before Storage and
  // Storage before Engine. Every test starts with the scripted overwrite answers installed.
  FileOpsTest() : Storage(Settings.Path(), TInfo()), Engine(Storage, false) { AskAsScripted(); }

  // The questions are recorded, and answered from Answers (No when none is left).
  void AskAsScripted() {
    // Answers are taken from the front, so they are used in the order the questions arrive.
    Engine.SetOnOverwrite([this](const std::string& text) {
      Questions.push_back(text);
      if (Answers.empty()) return TOverwriteAnswer::No;
      const TOverwriteAnswer answer = Answers.front();
      Answers.erase(Answers.begin());
      return answer;
    });
  }

  // Leaves an error behind, as a failed operation before the one tested would.
  std::string FailSomething() {
    // A session cannot be written into a folder that does not exist, so this leaves LastError
    // non-empty. Tests then check whether the operation under test clears the error or leaves it
    // unchanged.
    EXPECT_FALSE(Engine.SaveSession(Settings.File("no such folder") + "/session.tsn"));
    EXPECT_NE(Engine.LastError(), "");
    return Engine.LastError();
  }

  // A file with an unusual mode and an old modification time (nanoseconds included), and its record.
  TFileData* MakeAlone(const std::string& path, const std::string& content, mode_t mode = 0640) {
    fs::create_directories(fs::path(path).parent_path());
    WriteBytes(path, content);
    // The first time is the access time and the second the modification time. The non-zero
    // nanoseconds catch a copy that keeps only whole seconds.
    const timespec times[2] = {{1000000000, 5}, {1234567890, 123456789}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    // chmod runs after utimensat and is not filtered by the umask, so the file ends up with
    // exactly `mode`.
    chmod(path.c_str(), mode);
    // The recorded time and size match what was just written, as a scan would have recorded them.
    return Engine.AddFile(path, PackFileTime(1234567890), static_cast<std::int64_t>(content.size()), false);
  }
  // The same, in a group with a copy that stays (in a folder of its own), as a search leaves it.
  TFileData* Make(const std::string& path, const std::string& content, mode_t mode = 0640) {
    TFileData* record = MakeAlone(path, content, mode);
    // Each twin is named after the current group count, so twins never clash. They live in Twins,
    // so they never appear in listings of Tree or Dest.
    TFileData* twin = MakeAlone(Twins.File(std::to_string(Groups.size())), content);
    // The groups are kept in the fixture, so they outlive the test body. The twin is added first
    // and stays in the group when the record leaves it.
    Groups.push_back(std::make_unique<TGroup>());
    Groups.back()->Add(twin);
    Groups.back()->Add(record);
    return record;
  }

  // A linear scan that matches the exact path string.
  bool HasRecord(const std::string& path) const {
    for (int i = 0; i < Engine.FileCount(); ++i)
      if (Engine.Files(i)->FileName == path) return true;
    return false;
  }

  // Gives the tests the desktop trash folder and records the programs the engine starts.
  TDesktopHome Desktop;
  TTempDir Settings, Tree, Dest, Twins;
  TStorage Storage;
  TEngine Engine;
  std::vector<std::unique_ptr<TGroup>> Groups;
  TLogCapture Log;
  std::vector<std::string> Questions;
  std::vector<TOverwriteAnswer> Answers;
};

}  // namespace

// The source is grouped by hand with a second plain file, so no twin is involved. The engine
// therefore holds exactly two records.
TEST_F(FileOpsTest, MoveWithinFilesystemIsARenameAndDropsTheRecord) {
  TFileData* record = MakeAlone(Tree.File("a.txt"), "alpha", 0751);
  TFileData* other = MakeAlone(Tree.File("b.txt"), "alpha");
  TGroup group;
  group.Add(record);
  group.Add(other);
  const TFileState before = StateOf(Tree.File("a.txt"));
  struct stat original {};
  // stat is taken before the move so the inode can be compared afterwards.
  stat(Tree.File("a.txt").c_str(), &original);

  // An earlier error must be cleared by a successful move.
  FailSomething();
  // The trailing "/" on the destination must not matter. MoveToFolder takes the pointer by
  // reference and sets it to nullptr once it drops the record.
  ASSERT_TRUE(Engine.MoveToFolder(record, Dest.Path() + "/"));
  EXPECT_EQ(Engine.LastError(), "");
  EXPECT_EQ(record, nullptr);
  EXPECT_FALSE(fs::exists(Tree.File("a.txt")));
  ExpectSameFile(before, Dest.File("a.txt"));
  struct stat moved {};
  stat(Dest.File("a.txt").c_str(), &moved);
  // The same inode proves the file was renamed, not copied and deleted.
  EXPECT_EQ(moved.st_ino, original.st_ino) << "copied instead of renamed";
  // Of the two records, only the one for the file left behind remains.
  EXPECT_EQ(Engine.FileCount(), 1);
  ASSERT_EQ(group.Count(), 1);
  EXPECT_EQ(group.Items(0), other);
  EXPECT_TRUE(Questions.empty());
}

TEST_F(FileOpsTest, MoveAcrossFilesystemsCopiesEverythingBeforeRemovingTheSource) {
  TOtherFilesystem other("16m");
  SKIP_WITHOUT(other);
  // 3 MiB plus 17 bytes needs several copy chunks and ends on a partial one.
  const std::string content = RandomBytes(3 * 1024 * 1024 + 17, 1);  // several copy chunks
  TFileData* record = Make(Tree.File("big.bin"), content, 0604);
  const TFileState before = StateOf(Tree.File("big.bin"));
  ASSERT_TRUE(Engine.MoveToFolder(record, other.Path()));
  EXPECT_EQ(Engine.LastError(), "");
  EXPECT_EQ(record, nullptr);
  EXPECT_FALSE(fs::exists(Tree.File("big.bin")));
  ExpectSameFile(before, other.Path() + "/big.bin");
  // Only the moved file may be on the other filesystem; any leftover name would show up in this
  // listing.
  EXPECT_EQ(Entries(other.Path()), std::vector<std::string>{"big.bin"}) << "a temporary file was left behind";

  // Replacing a file there (answered Yes) replaces it whole; the file it replaces goes to the
  // trash of that filesystem. (Not the file just moved there: that one is never replaced.)
  fs::remove(other.Path() + "/big.bin");
  // The destination again holds a file of the same name: the big content, in a file this move did
  // not create.
  WriteBytes(other.Path() + "/big.bin", content);
  // A new, shorter file with a different mode replaces it, so a partial overwrite would leave part
  // of the big content behind.
  TFileData* second = Make(Tree.File("big.bin"), "short now", 0600);
  const TFileState replacement = StateOf(Tree.File("big.bin"));
  Answers = {TOverwriteAnswer::Yes};
  ASSERT_TRUE(Engine.MoveToFolder(second, other.Path())) << Engine.LastError();
  ExpectSameFile(replacement, other.Path() + "/big.bin");
  // The replaced file goes to the per-user trash at the top of that filesystem, not to the home
  // trash.
  const std::string trash = ".Trash-" + std::to_string(getuid());
  EXPECT_EQ(Entries(other.Path()), (std::vector<std::string>{trash, "big.bin"}));
  EXPECT_TRUE(ReadBytes(other.Path() + "/" + trash + "/files/big.bin") == content) << "the replaced file is in the trash";
}

// The results view clears OverwriteAll and moves the checked files one by one.
TEST_F(FileOpsTest, OverwriteQuestionOverABatch) {
  // Every name already exists in Dest, so each move clashes.
  const std::vector<std::string> names = {"1.txt", "2.txt", "3.txt", "4.txt"};
  std::vector<TFileData*> records;
  for (const std::string& name : names) {
    records.push_back(Make(Tree.File(name), "new " + name));
    WriteBytes(Dest.File(name), "old " + name);
  }
  // The answers are No, Yes and Yes to All. The fourth clash must not ask at all.
  Answers = {TOverwriteAnswer::No, TOverwriteAnswer::Yes, TOverwriteAnswer::YesToAll};
  // Cleared as the results view does before a batch, so any earlier Yes to All does not carry
  // over.
  Engine.SetOverwriteAll(false);
  // The loop takes each pointer by reference, so moved records become nullptr inside the vector.
  for (TFileData*& record : records) {
    EXPECT_TRUE(Engine.MoveToFolder(record, Dest.Path()));
    EXPECT_EQ(Engine.LastError(), "");
  }
  // Only three questions were asked. The text is the exact one shown to the user, "\n\r" included.
  EXPECT_EQ(Questions, (std::vector<std::string>{"File \"" + Dest.File("1.txt") + "\" already exists!\n\rOverwrite?",
                                                 "File \"" + Dest.File("2.txt") + "\" already exists!\n\rOverwrite?",
                                                 "File \"" + Dest.File("3.txt") + "\" already exists!\n\rOverwrite?"}));
  // Yes to All stays set after the batch.
  EXPECT_TRUE(Engine.OverwriteAll());
  // No: both files stay and so does the record.
  EXPECT_EQ(ReadBytes(Tree.File("1.txt")), "new 1.txt");
  EXPECT_EQ(ReadBytes(Dest.File("1.txt")), "old 1.txt");
  EXPECT_NE(records[0], nullptr);
  EXPECT_TRUE(HasRecord(Tree.File("1.txt")));
  // Yes, Yes to All, and the later clash without asking.
  for (std::size_t i = 1; i < names.size(); ++i) {
    EXPECT_EQ(ReadBytes(Dest.File(names[i])), "new " + names[i]);
    EXPECT_FALSE(fs::exists(Tree.File(names[i])));
    EXPECT_EQ(records[i], nullptr);
  }
  // Records 2 to 4 were dropped, so one source record and the four twins remain.
  EXPECT_EQ(Engine.FileCount(), 1 + 4) << "the record answered No and the four copies that stay";
  // The files it replaced went to the trash, not to nothing.
  for (std::size_t i = 1; i < names.size(); ++i)
    EXPECT_EQ(ReadBytes(Desktop.Trash() + "/files/" + names[i]), "old " + names[i]);
}

TEST_F(FileOpsTest, UnansweredQuestionMeansNo) {
  // With no callback, every overwrite question is answered No.
  Engine.SetOnOverwrite(nullptr);
  TFileData* record = Make(Tree.File("x"), "new");
  WriteBytes(Dest.File("x"), "old");
  // A declined overwrite is not a failure: the call returns true and sets no error.
  EXPECT_TRUE(Engine.MoveToFolder(record, Dest.Path()));
  EXPECT_EQ(Engine.LastError(), "");
  EXPECT_EQ(ReadBytes(Tree.File("x")), "new");
  EXPECT_EQ(ReadBytes(Dest.File("x")), "old");
  EXPECT_TRUE(HasRecord(Tree.File("x")));
}

// Moving a file onto itself would copy it over itself and then delete it.
TEST_F(FileOpsTest, MoveOntoItselfIsRefusedAndLosesNothing) {
  // A link inside Dest that leads back to Tree, for reaching the source folder by another path.
  fs::create_directory_symlink(Tree.Path(), Dest.File("link-to-tree"));
  const std::string base = fs::path(Tree.Path()).filename().string();
  struct TCase {
    const char* Name;
    std::string Folder;
    std::string Target;
    std::function<void()> Prepare;
  };
  // The expected Target shows how the destination path is formed. Trailing separators are dropped,
  // but ".." and the link are kept as written, so the refusal cannot depend on comparing path
  // strings.
  const TCase cases[] = {
      {"its own folder", Tree.Path(), Tree.File("f.txt"), [] {}},
      {"trailing separators", Tree.Path() + "//", Tree.File("f.txt"), [] {}},
      {"another path", Tree.Path() + "/../" + base, Tree.Path() + "/../" + base + "/f.txt", [] {}},
      {"a link to the folder", Dest.File("link-to-tree"), Dest.File("link-to-tree") + "/f.txt", [] {}},
      {"a hard link in the destination", Dest.Path(), Dest.File("f.txt"),
       [this] { fs::create_hard_link(Tree.File("f.txt"), Dest.File("f.txt")); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Removes the hard link made by the previous case. fs::remove on a missing file just returns
    // false.
    fs::remove(Dest.File("f.txt"));
    // Rewrites the file and makes a new record, since the previous case's record was removed.
    TFileData* record = Make(Tree.File("f.txt"), "precious");
    c.Prepare();
    const TFileState before = StateOf(Tree.File("f.txt"));
    Engine.SetOverwriteAll(true);  // not even Yes to All may do it
    // The refusal comes before any question, so Questions stays empty.
    EXPECT_FALSE(Engine.MoveToFolder(record, c.Folder));
    EXPECT_EQ(Engine.LastError(),
              "Cannot move file \"" + Tree.File("f.txt") + "\" onto itself (\"" + c.Target + "\")");
    ExpectSameFile(before, Tree.File("f.txt"));
    EXPECT_NE(record, nullptr);
    EXPECT_TRUE(Questions.empty());
    // Dropping the record keeps the next case's Make from leaving two records for the same path.
    Engine.RemoveFile(record);
  }
}

// A destination that is missing, vanishes, is read-only or full: the documented message, the
// source and its record untouched, nothing half-written left there.
TEST_F(FileOpsTest, BadDestinationsLoseNothing) {
  if (RunsWithFileOverride()) return;
  struct TCase {
    const char* Name;
    // Runs just before the move, so each case sets up its own destination.
    std::function<std::string(const std::string& source)> Prepare;  // the folder to move to, "" to skip
    // An index into the messages array of the loop.
    int Message;  // 0 "is not found", 1 "failed to copy", 2 the replaced file cannot go to the trash
    std::string Kept;  // a file of the source's name there that must survive ("" for none)
  };
  // Each filesystem-changing case gets its own small filesystem, so one case's full or read-only
  // state never affects another. shared_ptr lets the lambdas keep them alive by copy.
  const auto other = std::make_shared<TOtherFilesystem>("64k");
  const auto full = std::make_shared<TOtherFilesystem>("64k");
  const auto readOnly = std::make_shared<TOtherFilesystem>("64k");
  const TCase cases[] = {
      {"missing folder", [this](const std::string&) { return Dest.File("missing"); }, 0, ""},
      {"a file, not a folder",
       [this](const std::string&) {
         // The path exists but is a plain file.
         WriteBytes(Dest.File("plain"), "");
         return Dest.File("plain");
       },
       0, ""},
      {"vanishes while the question is open",
       [this](const std::string& source) {
         fs::create_directory(Dest.File("vanishing"));
         // A file with the source's name makes the move ask the overwrite question.
         WriteBytes(Dest.File("vanishing/" + fs::path(source).filename().string()), "old");
         Answers = {TOverwriteAnswer::Yes};
         // While the question is open, the whole destination folder is removed before answering
         // Yes. The replaced file can then no longer be moved to the trash, which gives message 2.
         Engine.SetOnOverwrite([this](const std::string&) {
           fs::remove_all(Dest.File("vanishing"));
           return TOverwriteAnswer::Yes;
         });
         return Dest.File("vanishing");
       },
       2, ""},
      {"read-only folder",
       [this](const std::string&) {
         fs::create_directory(Dest.File("locked"));
         // Writing into the folder fails, so the copy fails.
         chmod(Dest.File("locked").c_str(), 0555);
         return Dest.File("locked");
       },
       1, ""},
      {"read-only filesystem",
       [readOnly](const std::string&) { return readOnly->MakeReadOnly() ? readOnly->Path() : std::string(); }, 1,
       ""},
      {"full filesystem",
       [full](const std::string&) {
         // Own() false means no private tmpfs could be mounted, so the case is skipped.
         if (!full->Own()) return std::string();
         full->Fill();
         return full->Path();
       },
       1, ""},
      {"full filesystem, replacing a file",
       [other](const std::string& source) {
         if (!other->Own()) return std::string();
         // The old file is written before the filesystem is filled. A replacement whose copy fails
         // must leave it intact, as Kept requires.
         WriteBytes(other->Path() + "/" + fs::path(source).filename().string(), "the old one");
         other->Fill();
         return other->Path();
       },
       1, "the old one"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source = Tree.File("moved.bin");
    // 200 KiB (204800 bytes) is more than a 64 KiB filesystem can hold. The seed is fixed, so
    // every case moves the same bytes.
    TFileData* record = Make(source, RandomBytes(200 * 1024, 2));
    const TFileState before = StateOf(source);
    // Any clash is answered Yes, so a failure cannot come from a declined question.
    Answers = {TOverwriteAnswer::Yes};
    const std::string folder = c.Prepare(source);
    if (folder.empty()) {
      std::cout << "[  SKIPPED ] " << c.Name << ": cannot mount a tmpfs of the test's own (needs root)\n";
      // The record is dropped even when the case is skipped, so the next Make does not duplicate
      // it.
      Engine.RemoveFile(record);
      continue;
    }
    std::vector<std::string> entries;
    // Listed before the move, so the check after it catches any partial copy, temporary file or
    // trash folder left behind.
    if (fs::is_directory(folder)) entries = Entries(folder);

    EXPECT_FALSE(Engine.MoveToFolder(record, folder));
    const std::string messages[] = {"Folder \"" + folder + "\" is not found!", "Failed to copy file \"" + source + "\"",
                                    "File \"" + source + "\" is kept: \"" + folder + "/moved.bin\" could not be moved "
                                    "to the trash to make room: No such file or directory"};
    EXPECT_EQ(Engine.LastError(), messages[c.Message]);
    ExpectSameFile(before, source);
    EXPECT_NE(record, nullptr);
    EXPECT_TRUE(HasRecord(source));
    if (fs::is_directory(folder)) {
      EXPECT_EQ(Entries(folder), entries) << "something was left in the destination";
      if (!c.Kept.empty()) {
        EXPECT_EQ(ReadBytes(folder + "/moved.bin"), c.Kept);
      }
    }
    // AskAsScripted restores the recording callback that the vanishing case replaced.
    Engine.RemoveFile(record);
    AskAsScripted();
  }
}

TEST_F(FileOpsTest, VanishedSourceFailsToCopy) {
  TFileData* record = Make(Tree.File("gone"), "x");
  // The file disappears after its record was made, as if another program removed it.
  fs::remove(Tree.File("gone"));
  EXPECT_FALSE(Engine.MoveToFolder(record, Dest.Path()));
  EXPECT_EQ(Engine.LastError(), "File \"" + Tree.File("gone") + "\" is not found!");
  // Nothing may be created in the destination for a source that is gone.
  EXPECT_TRUE(Entries(Dest.Path()).empty());
  EXPECT_NE(record, nullptr);
}

// The source's folder refuses the removal: within a filesystem the rename fails as a whole;
// across filesystems the copy is made and the file is left in both places, said so.
TEST_F(FileOpsTest, SourceThatCannotBeRemoved) {
  if (RunsWithFileOverride()) return;
  TFileData* record = Make(Tree.File("locked/f.txt"), "content");
  // A folder the user cannot write to: its entries can be neither renamed nor unlinked.
  chmod(Tree.File("locked").c_str(), 0555);
  EXPECT_FALSE(Engine.MoveToFolder(record, Dest.Path()));
  // Within one filesystem the rename fails as a whole and is reported as a failed copy.
  EXPECT_EQ(Engine.LastError(), "Failed to copy file \"" + Tree.File("locked/f.txt") + "\"");
  EXPECT_TRUE(Entries(Dest.Path()).empty());

  TOtherFilesystem other;
  SKIP_WITHOUT(other);
  // Across filesystems the copy succeeds and only the removal of the source fails. The file then
  // exists in both places and the record is kept.
  EXPECT_FALSE(Engine.MoveToFolder(record, other.Path()));
  EXPECT_EQ(Engine.LastError(), "Failed to delete file \"" + Tree.File("locked/f.txt") + "\" after copying it to \"" +
                                  other.Path() + "/f.txt\": Permission denied");
  EXPECT_EQ(ReadBytes(Tree.File("locked/f.txt")), "content");
  EXPECT_EQ(ReadBytes(other.Path() + "/f.txt"), "content");
  EXPECT_NE(record, nullptr);
  // Write permission is restored so the temporary tree can be cleaned up.
  chmod(Tree.File("locked").c_str(), 0755);
}

TEST_F(FileOpsTest, DeleteToTrashOrForGood) {
  // The trash info records the resolved absolute path, so the expected path is built from the
  // canonical folder.
  const std::string file = fs::canonical(Tree.Path()).string() + "/d.txt";
  TFileData* record = Make(file, "to the trash");
  FailSomething();
  ASSERT_TRUE(Engine.DeleteFile(record, true)) << Engine.LastError();
  EXPECT_EQ(Engine.LastError(), "");
  EXPECT_EQ(record, nullptr);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadBytes(Desktop.Trash() + "/files/d.txt"), "to the trash");
  // The Path line must hold the file's full path on a line of its own.
  EXPECT_NE(ReadBytes(Desktop.Trash() + "/info/d.txt.trashinfo").find("\nPath=" + file + "\n"), std::string::npos);

  record = Make(file, "for good");
  // Deleting for good must not touch the trash: it still holds only the first d.txt.
  ASSERT_TRUE(Engine.DeleteFile(record, false)) << Engine.LastError();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Entries(Desktop.Trash() + "/files"), std::vector<std::string>{"d.txt"});

  // Removed by another program meanwhile.
  for (const bool trash : {true, false}) {
    record = Make(file, "gone");
    fs::remove(file);
    // In both modes, a file removed meanwhile is reported as not found and keeps its record.
    EXPECT_FALSE(Engine.DeleteFile(record, trash));
    EXPECT_EQ(Engine.LastError(), "File \"" + file + "\" is not found!");
    EXPECT_NE(record, nullptr);
  }
}

// A trash that fails is a failure with its reason, never a permanent deletion.
TEST_F(FileOpsTest, FailingTrashIsReportedAndDeletesNothing) {
  TOtherFilesystem other;
  SKIP_UNLESS_OWN(other);
  // The file sits on a filesystem of its own, so its trash would be that filesystem's own .Trash
  // folder.
  const std::string file = other.Path() + "/kept.txt";
  TFileData* record = Make(file, "kept");
  ASSERT_TRUE(other.MakeReadOnly());
  // The trash folder cannot be created on a read-only filesystem. The call fails rather than
  // deleting the file permanently.
  EXPECT_FALSE(Engine.DeleteFile(record, true));
  EXPECT_EQ(Engine.LastError(), "Failed to move file \"" + file + "\" to the trash: its filesystem (" + other.Path() +
                                  ") has no usable trash folder: \"" + other.Path() + "/.Trash-" +
                                  std::to_string(getuid()) + "\": Read-only file system");
  EXPECT_EQ(ReadBytes(file), "kept");
}

TEST_F(FileOpsTest, RefusedDeletionsSayWhy) {
  if (RunsWithFileOverride()) return;
  const std::string file = Tree.File("locked/kept.txt");
  TFileData* record = Make(file, "kept");
  chmod(Tree.File("locked").c_str(), 0555);
  // Both deletion modes give the system's reason for the refusal.
  EXPECT_FALSE(Engine.DeleteFile(record, false));
  EXPECT_EQ(Engine.LastError(), "Failed to delete file \"" + file + "\": Permission denied");
  EXPECT_FALSE(Engine.DeleteFile(record, true));
  EXPECT_EQ(Engine.LastError(), "Failed to move file \"" + file + "\" to the trash: Permission denied");
  EXPECT_EQ(ReadBytes(file), "kept");
  // No info file may be left in the home trash for a file that was never moved there.
  EXPECT_FALSE(fs::exists(Desktop.Trash() + "/info/kept.txt.trashinfo"));
  chmod(Tree.File("locked").c_str(), 0755);
}

TEST_F(FileOpsTest, ShowAndOpenStartTheDesktopsPrograms) {
  const std::string file = Tree.File("shown file.txt");
  WriteBytes(file, "x");
  const std::string untouched = FailSomething();
  // Missing files start nothing and leave the earlier error unchanged.
  EXPECT_FALSE(Engine.ShowInFolder(Tree.File("missing")));
  EXPECT_FALSE(Engine.OpenFile(Tree.File("missing")));
  EXPECT_EQ(Engine.LastError(), untouched);
  // Gives any wrongly started program time to be recorded before checking that none was.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Desktop.RecordedCalls().empty()) << "something was started for a missing file";

  // No session bus here: the file manager is the folder opened by the default application.
  EXPECT_TRUE(Engine.ShowInFolder(file));
  auto calls = Desktop.WaitForCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  // The first recorded item of the call is the folder that contains the file, not the file itself.
  EXPECT_EQ(calls[0].front(), Tree.Path());
  EXPECT_TRUE(Engine.OpenFile(file));
  calls = Desktop.WaitForCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  // Programs start asynchronously, so the two calls may be recorded in either order.
  EXPECT_TRUE(calls[0].front() == file || calls[1].front() == file);
  EXPECT_EQ(Engine.LastError(), untouched);

  // With the opener hidden, both show and open fail and name the missing program.
  Desktop.HideOpener();
  EXPECT_FALSE(Engine.OpenFile(file));
  EXPECT_EQ(Engine.LastError(), "Failed to open file \"" + file + "\": \"xdg-open\" is not found on the PATH");
  EXPECT_FALSE(Engine.ShowInFolder(file));
  EXPECT_EQ(Engine.LastError(), "Failed to show file \"" + file + "\": \"xdg-open\" is not found on the PATH");
}

TEST_F(FileOpsTest, LowAndNormalPriority) {
  // Leaving idle scheduling is a raise: an unprivileged process cannot come back from Low.
  if (!HasNiceCapability()) GTEST_SKIP() << "returning from Low needs the right to raise priorities (root)";
  // The starting policy is the one Normal must restore.
  const int start = sched_getscheduler(0);
  // Priority 0 switches the process to idle scheduling.
  Engine.Spec().Options.Priority = 0;
  Engine.ApplySettings();
  EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
  Engine.Spec().Options.Priority = 1;
  Engine.ApplySettings();
  EXPECT_EQ(sched_getscheduler(0), start);
  // Values outside the table change nothing.
  Engine.Spec().Options.Priority = 0;
  // Idle is set first, so a value that was wrongly applied would show as a change of policy.
  Engine.ApplySettings();
  for (const int value : {4, 200}) {
    // Both values fit the uint8 field unchanged, so the field keeps 4 and 200 as they are.
    Engine.Spec().Options.Priority = static_cast<std::uint8_t>(value);
    Engine.ApplySettings();
    EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
  }
  Engine.Spec().Options.Priority = 1;
  Engine.ApplySettings();
  EXPECT_EQ(sched_getscheduler(0), start);
  // None of these changes may log the priority failure.
  for (const auto& line : Log.Lines()) EXPECT_NE(line.Text, "Failed to set process priority!");
}

TEST_F(FileOpsTest, RefusedHighestPriorityIsAWarning) {
  // Runs only without the capability, since the highest priority is refused only then.
  if (RunsWithNiceCapability()) return;
  const int start = sched_getscheduler(0);
  // Clears earlier log lines, so only lines written by this ApplySettings are counted.
  Log.Clear();
  Engine.Spec().Options.Priority = 3;
  Engine.ApplySettings();
  EXPECT_EQ(sched_getscheduler(0), start);
  std::vector<TLogCapture::TLine> warnings;
  for (const auto& line : Log.Lines())
    if (line.Level == llWarning) warnings.push_back(line);
  // Exactly one warning is logged, and the policy stays unchanged.
  EXPECT_EQ(warnings, (std::vector<TLogCapture::TLine>{{"Failed to set process priority!", llWarning, false}}));
}
