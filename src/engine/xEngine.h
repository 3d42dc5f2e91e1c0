#pragma once
// The search engine: what outlives one search. The search settings the front end edits (folders
// and options, kept in the settings), the records of the last scan and the groups of the last
// search, the signature cache and the analyser; removing files and sessions work on these. A
// search itself is a TSearchRun, made by Execute. The engine knows nothing of windows: it
// reports through the progress and status hooks and lets the front end's events run through
// the pump hook.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "xCache.h"
#include "xGroups.h"
#include "xOptions.h"
#include "xPairJudge.h"
#include "xPixan.h"
#include "xRecords.h"
#include "xRemoval.h"
#include "xScan.h"
#include "xSearchRun.h"
#include "xSearchSpec.h"

class TStorage;

// The answers to "File ... already exists! Overwrite?" when moving files.
enum class TOverwriteAnswer { Yes, No, YesToAll };

class TFolderCache;

class TEngine {
public:
  using TProgressHandler = std::function<void(int percent)>;
  using TStatusHandler = std::function<void(const std::string& text)>;
  using TPumpHandler = std::function<void()>;

  // Loads the folder list and the options from the store. With persist off (the command line)
  // nothing is ever written back.
  explicit TEngine(TStorage& storage, bool persist = true);
  ~TEngine();
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  // The settings the next search starts from: the front end edits them at any time, and a
  // running search never sees the change (it copied them when it started).
  TSearchSpec& Spec() { return Spec_; }
  const TSearchSpec& Spec() const { return Spec_; }
  // Why the last search or file operation failed.
  const std::string& LastError() const { return LastError_; }
  // Whether the next search scans the folders again rather than compare the last scan's records
  // again: set by every change that makes those records stale. A change asked for while a search
  // runs holds for the next one.
  bool RescanNeeded() const { return NeedRescan_; }
  void SetRescanNeeded(bool needed) { NeedRescan_ = needed; }
  // Yes to All answered to a move's question; cleared by the front end before moving files.
  bool OverwriteAll() const { return OverwriteAll_; }
  void SetOverwriteAll(bool all) { OverwriteAll_ = all; }

  void SetOnProgress(TProgressHandler handler) { Events_.Progress = std::move(handler); }
  void SetOnStatus(TStatusHandler handler) { Events_.Status = std::move(handler); }
  // Lets pending front-end events run (and Stop arrive).
  void SetOnPumpEvents(TPumpHandler handler) { Events_.PumpEvents = std::move(handler); }
  // Asked before a move replaces a file; unset, the answer is No.
  void SetOnOverwrite(std::function<TOverwriteAnswer(const std::string& text)> handler) {
    OnOverwrite_ = std::move(handler);
  }
  void SetPairStrategy(TPairStrategy strategy) { Strategy_.Pairs = strategy; }
  void SetParallelPreparation(bool parallel) { Strategy_.ParallelPreparation = parallel; }

  // One search. True when the comparison phase was reached (finished or stopped): the groups
  // are ready. False otherwise, with the reason in LastError.
  bool Execute();
  // Ends the running search, or the running removal between two files.
  void Stop();
  bool IsRunning() const { return Run_ != nullptr || Removing_; }

  int FileCount() const { return static_cast<int>(Records.size()); }
  TFileData* Files(int index) const;
  int GroupCount() const { return static_cast<int>(GroupList.size()); }
  TGroup* Groups(int index) const;

  // The most folders the settings file's list is read for.
  static constexpr int MaxFolders = 10000;
  int AddFolder(const std::string& path);
  bool DeleteFolder(int index);
  void SetFolderEnabled(int index, bool enabled);
  // A reference folder is searched, but its files are never marked and never acted on.
  void SetFolderReference(int index, bool reference);
  // Whether the path (as the records' paths are written) lies in a reference folder.
  bool InReferenceFolder(const std::string& path) const;
  // How members are marked: by these keep rules (none: automatically), with the folders in order.
  TMarking Marking(const std::vector<TKeepRule>& keep = {}) const;
  int EnabledFolderCount() const;
  void LoadFolders();
  bool SaveFolders();
  // Writes the folder list and the options to the settings file now (nothing with persist off),
  // so that a change survives whatever happens to the program later.
  bool SaveSettings();

  // A record for a file, as the options of Spec() make it (sessions; tests build records
  // with it). Null when the options leave the file out.
  TFileData* AddFile(const std::string& fileName, std::uint32_t time, std::int64_t size, bool forcePicture,
                     const TScanFilter* filter = nullptr);
  static bool IsPicture(const std::string& fileName);
  static bool IsMP3(const std::string& fileName);
  // The content comparison method; records of another method's digests need a new scan.
  void SetFileComp(int method);

  TCache& SignatureCache() { return Cache; }
  // Where the last search's time went.
  const TSearchStats& Stats() const { return Stats_; }

  // Removing files from the results (xRemoval.cpp). A plan takes each record once, in the order
  // given; executing it checks every file at the moment it is acted on, skips with a warning
  // what fails a check, asks OnOverwrite before a move replaces a file, stops between two files
  // when Stop comes, and drops the records of the files it removed.
  TRemovalPlan PlanRemoval(const std::vector<TFileData*>& records, TRemovalKind kind,
                           const std::string& folder = "") const;
  TRemovalOutcome ExecuteRemoval(const TRemovalPlan& plan);
  // One file as a plan of its own. MoveToFolder: true when moved (the pointer becomes null) or
  // when the clash was answered No; DeleteFile (to the trash or for good): true when removed.
  // Otherwise false with the reason in LastError.
  bool MoveToFolder(TFileData*& record, const std::string& folder);
  bool DeleteFile(TFileData*& record, bool toTrash);

  // File operations (xFileOps.cpp). RemoveFile frees the record and sets the caller's pointer
  // to null.
  void RemoveFile(TFileData*& record);
  bool ShowInFolder(const std::string& path);
  bool OpenFile(const std::string& path);
  // Process priority and cache options into force.
  void ApplySettings();

  // Session files (xSession.cpp).
  bool SaveSession(const std::string& fileName);
  bool LoadSession(const std::string& fileName);
  bool SaveGroups(std::ostream& stream);
  bool LoadGroups(std::istream& stream);

  // How alike a member of a group (from the second on) is to the group's first member, as the
  // options decide a member check of two pictures. None where either is no picture with a
  // signature that holds what the options compare.
  std::optional<TPictureVerdict> MemberVerdict(const TGroup& group, int index) const;

  // The automatic marks, by the options' marking rules.
  TMarkRules MarkRules() const { return {Spec_.Options.moPicQuality, Spec_.Options.moFileOlder}; }

private:
  void SetProgress(double fraction);
  void SetStatus(const std::string& text);
  void PumpEvents();
  void ClearRecords();
  void ApplyPriority();  // xFileOps.cpp
  void ApplyCache();
  const TFileData* CopyThatStays(const TRemovalStep& step, const std::set<const TFileData*>& leaving, int file,
                                 TFolderCache& folders, std::string& why);  // xRemoval.cpp
  void DropRecords(const std::vector<TFileData*>& records);  // xFileOps.cpp: RemoveFile for many at once
  bool MakeLink(TRemovalKind kind, const TFileData& keeper, int folder, const struct stat& info, TFolderCache& folders,
                std::string& linkName, std::string& why);  // xRemoval.cpp
  bool MoveChecked(const TFileData& record, int folder, const std::string& name, int file, const struct stat& info,
                   int destination, const std::string& destinationPath, const std::string& targetName, bool replace);

  TStorage& Store;
  bool Persist;
  TSearchSpec Spec_;
  TSearchEvents Events_;
  std::function<TOverwriteAnswer(const std::string& text)> OnOverwrite_;
  TRunStrategy Strategy_;
  std::string LastError_;
  bool NeedRescan_ = true;
  bool OverwriteAll_ = false;
  std::vector<std::unique_ptr<TFileData>> Records;
  std::vector<std::unique_ptr<TGroup>> GroupList;
  TPixan Analyser;
  TCache Cache;
  bool CacheBusyReported_ = false;
  std::vector<std::uint8_t> BufferA, BufferB;  // a removal's comparisons of bytes
  // Files that moves put into a destination since the results came (device, inode): a later
  // move never replaces them.
  std::set<std::pair<std::uint64_t, std::uint64_t>> Placed_;
  // The search running now, and whether a removal is.
  TSearchRun* Run_ = nullptr;
  bool Removing_ = false;
  bool RemovalStopped_ = false;
  TSearchStats Stats_;
};
