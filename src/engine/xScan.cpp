// Scanning folders into file records. On Linux a name starting with "." is hidden, anything
// that is neither a regular file nor a folder counts as a system entry, and symbolic links are
// not followed. A folder reached twice (listed twice, or inside another listed folder) is
// scanned once, so one file never yields two records.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "xEngine.h"
#include "xNoFollow.h"
#include "xScan.h"
#include "xSearchRun.h"
#include "xMP3.h"
#include "xLog.h"
#include "xPicDecode.h"

namespace {

// The status is written to the caller's struct when one is given, or else to a local that is
// thrown away. ::stat follows symbolic links, so a link to a regular file passes here.
bool IsRegularFile(const std::string& fileName, struct stat* info = nullptr) {
  struct stat local {};
  struct stat& s = info ? *info : local;
  return ::stat(fileName.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

bool HasPictureExtension(const std::string& fileName) {
  const std::string extension = LowerExtension(fileName);
  // The size test keeps a bare "." from counting as a picture extension.
  return extension.size() > 1 && IsPictureExtension(extension);
}

bool HasMP3Extension(const std::string& fileName) { return LowerExtension(fileName) == ".mp3"; }

// Device and inode, with the modification time in nanoseconds, are what later show whether the
// path still names the same, unchanged file.
void Stamp(TFileData& record, const struct stat& info) {
  record.Identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  record.MTimeNs = StatMTimeNs(info);
}

// The status of the entry ScanFolder is adding, read with its listing a moment before: AddFile
// takes it rather than asking the file system again for every file.
thread_local const struct stat* ListedEntry = nullptr;

// Sets ListedEntry for the lifetime of one AddFile call and clears it on scope exit. A MakeRecord
// call outside a scan therefore stats the file itself.
struct TListedEntry {
  explicit TListedEntry(const struct stat& info) { ListedEntry = &info; }
  ~TListedEntry() { ListedEntry = nullptr; }
  TListedEntry(const TListedEntry&) = delete;
  TListedEntry& operator=(const TListedEntry&) = delete;
};

}  // namespace

bool TEngine::IsPicture(const std::string& fileName) {
  return HasPictureExtension(fileName) && IsRegularFile(fileName);
}

bool TEngine::IsMP3(const std::string& fileName) { return HasMP3Extension(fileName) && IsRegularFile(fileName); }

void TSearchRun::ScanFolder(const std::string& path) {
  // Makes sure the path ends in "/": "/a" becomes "/a/". The empty path becomes "/".
  const std::string d = path.empty() || path.back() != '/' ? path + "/" : path;
  if (!Filter_.FolderPasses(d)) return;
  struct stat folderInfo {};
  if (::stat(d.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
    LogWarning("Failed to open folder \"" + d + "\"");
    return;
  }
  // Folders are deduplicated by device and inode, so the same folder reached by two paths or
  // listed twice is skipped before it is opened.
  if (!ScannedFolders_.insert({folderInfo.st_dev, folderInfo.st_ino}).second) return;
  SetStatus(d);

  DIR* folder = ::opendir(d.c_str());
  if (!folder) {
    LogWarning("Failed to open folder \"" + d + "\"");
    return;
  }
  struct TEntry {
    std::string Name;
    struct stat Info;
  };
  std::vector<TEntry> files, folders;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;  // hidden, and "." and ".."
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes a link report itself, neither regular file nor folder, so links
    // are dropped below. An entry that cannot be stat'ed is skipped silently.
    if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode))
      files.push_back({name, info});
    else if (S_ISDIR(info.st_mode))
      folders.push_back({name, info});
  }
  ::closedir(folder);
  // Name order: the same listing on every run and every file system.
  auto byName = [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; };
  std::sort(files.begin(), files.end(), byName);
  std::sort(folders.begin(), folders.end(), byName);

  for (const TEntry& file : files) {
    const std::string full = d + file.Name;
    // The sample file was added first by AddSampleFile; adding it again here would compare it with
    // itself.
    if (!(Spec_.Options.UseSample && full == Spec_.Options.SampleFile)) {
      const TListedEntry listed(file.Info);
      AddFile(full, PackFileTime(file.Info.st_mtime), file.Info.st_size);
    }
    // Events are pumped after every file, so a Stop request is seen within one file.
    PumpEvents();
    if (Stopped_) return;
  }
  // Subfolders come after all of this folder's files, each in name order.
  if (Stopped_ || !Spec_.Options.SubFolders) return;
  for (const TEntry& sub : folders) {
    ScanFolder(d + sub.Name);
    if (Stopped_) return;
  }
}

std::unique_ptr<TFileData> MakeRecord(const std::string& fileName, std::uint32_t time, std::int64_t size,
                                      bool forcePicture, const TCompOpts& options) {
  struct stat info {};
  // During a scan the status read with the listing is reused. Otherwise the file is stat'ed now,
  // and anything not a regular file gives no record.
  if (ListedEntry)
    info = *ListedEntry;
  else if (!IsRegularFile(fileName, &info))
    return nullptr;  // vanished, or not a file to read
  if (options.ZeroIgnore && size == 0) return nullptr;
  const bool picture = HasPictureExtension(fileName);
  if (options.PicsOnly && !picture) return nullptr;
  std::unique_ptr<TFileData> record;
  if (options.MP3Comp && HasMP3Extension(fileName)) {
    // A tag with every field empty can match no other tag: such a file is compared by its
    // content, so that byte-identical copies are still found.
    std::unique_ptr<TMP3Data> mp3 = ReadMP3Tag(fileName, time, size);
    if (mp3 && !TagKeys(mp3->Tag).empty()) record = std::move(mp3);
  }
  // Checked after the MP3 tag, so a picture record replaces an MP3 one when both apply.
  if ((options.PicsComp || forcePicture) && picture)
    record = std::make_unique<TPicData>(fileName, time, size, options.PicVariants);
  // A forced picture with picture comparison off and no picture extension gives no record at all
  // rather than a plain one.
  if (forcePicture && !record) return nullptr;
  if (!record) record = std::make_unique<TFileData>(fileName, time, size);
  Stamp(*record, info);
  return record;
}

TFileData* TSearchRun::AddFile(const std::string& fileName, std::uint32_t time, std::int64_t size) {
  if (!Filter_.FilePasses(fileName)) return nullptr;
  std::unique_ptr<TFileData> record = MakeRecord(fileName, time, size, false, Spec_.Options);
  if (!record) return nullptr;
  Lent_.Records.push_back(std::move(record));
  return Lent_.Records.back().get();
}

// The sample skips the masks, ZeroIgnore and PicsOnly. It becomes a picture record only with
// picture comparison on.
TFileData* TSearchRun::AddSampleFile() {
  const TCompOpts& options = Spec_.Options;
  struct stat info {};
  if (!options.UseSample || !IsRegularFile(options.SampleFile, &info)) return nullptr;
  std::unique_ptr<TFileData> record;
  const std::uint32_t time = PackFileTime(info.st_mtime);
  if (options.PicsComp && HasPictureExtension(options.SampleFile))
    record = std::make_unique<TPicData>(options.SampleFile, time, info.st_size, options.PicVariants);
  else
    record = std::make_unique<TFileData>(options.SampleFile, time, info.st_size);
  Stamp(*record, info);
  Lent_.Records.push_back(std::move(record));
  return Lent_.Records.back().get();
}

bool TScanFilter::Compile(const TCompOpts& options, std::string& error) {
  FileMaskOn_ = options.UseFile && !options.FileMask.empty();
  PathMaskOn_ = options.UsePath && !options.PathMask.empty();
  FileEx_ = options.FileEx;
  // Short-circuits, so the error holds the reason of the first mask that fails, and a mask that is
  // switched off is never compiled.
  return (!FileMaskOn_ || FileMask_.Compile(options.FileMask, error)) &&
         (!PathMaskOn_ || PathMask_.Compile(options.PathMask, error));
}

bool TScanFilter::FilePasses(const std::string& fileName) const {
  // With FileEx_ set the test is inverted: files matching the mask are left out and all others
  // pass.
  return !FileMaskOn_ || FileMask_.Matches(NameOf(fileName)) != FileEx_;
}

std::string ScannedPath(const std::string& folder) {
  const std::string real = RealPath(folder);
  return real.empty() ? folder : real;
}

bool LiesIn(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    // One trailing slash is ignored, and the next path character must be '/'. So "/a/b/c" lies in
    // "/a/b/", while "/a/bc" and "/a/b" itself do not.
    const std::size_t length = folder.size() - (!folder.empty() && folder.back() == '/' ? 1 : 0);
    if (path.size() > length && path.compare(0, length, folder, 0, length) == 0 && path[length] == '/') return true;
  }
  return false;
}

void MarkReferences(const std::vector<std::unique_ptr<TFileData>>& records, const std::vector<TFolderEntry>& folders) {
  std::vector<std::string> references;
  for (const TFolderEntry& folder : folders)
    if (folder.Reference) references.push_back(ScannedPath(folder.Path));
  // With no reference folders, every record is set to false.
  for (const auto& record : records) record->Reference = !references.empty() && LiesIn(record->FileName, references);
}
