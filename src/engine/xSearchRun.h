#pragma once
// One search, from the folders to the groups: made for one Execute, it owns everything that
// lives only for that search, and works on what the engine lends it (the records, the groups,
// the signature cache, the analyser).
//
// The threads of a search (the calling thread is the front end's; only it touches the records,
// the groups, the cache, the log and the front end's hooks):
//
//   calling thread                               workers (TAheadWork; each its own state)
//   --------------                               ----------------------------------------
//   scan: list the folders, make the records
//   prepare: take each picture's signature  <--  decode and analyse the pictures the cache
//     in record order (cache, log, record)        cannot answer, up to 64 ahead; they read
//                                                 file names only
//   read ahead (digest methods): take each  <--  read the edges, then digest whole files in
//     file's outcome in order, write them         disk order; they read file names and sizes
//     into the records                            only
//   compare: the candidate loop decides the <--  score the panels of picture rows just ahead
//     pairs, fills the groups                     of the loop; they read the packed traces
//                                                 made before they start
//
// Waiting for a worker, the calling thread runs the front end's events every 50 ms, so Stop
// is heard; what a worker throws reaches the calling thread at its item's turn and ends the
// search with its message.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "xCache.h"
#include "xDigests.h"
#include "xGroups.h"
#include "xPairJudge.h"
#include "xPixan.h"
#include "xRecords.h"
#include "xScan.h"
#include "xSearchSpec.h"

class TPictureFilter;
class TSysInfo;

// How the all-pairs phase visits pairs. Both give the same groups, messages and progress;
// Candidates decides only the pairs that can be duplicates (equal sizes for the content
// comparison), Plain every pair, as a yardstick for the differential tests.
enum class TPairStrategy { Candidates, Plain };

struct TRunStrategy {
  TPairStrategy Pairs = TPairStrategy::Candidates;
  // Pictures decoded and analysed on every core ahead of the preparation, which takes them in
  // its serial order; off, one picture at a time (the yardstick of the differential tests).
  bool ParallelPreparation = true;
};

// Where the last search's time went.
struct TSearchStats {
  double ScanSeconds = 0;
  double PrepareSeconds = 0;  // pictures: from the cache or analysed
  double CompareSeconds = 0;
  int PicturesPrepared = 0;
  // Candidate loop: picture pairs looked at, those never handed to the decision because they could
  // not match (both grouped, or scored below the threshold by the filter), and of these the ones
  // scored below the threshold.
  std::int64_t PicturePairs = 0;
  std::int64_t PicturePairsSkipped = 0;
  std::int64_t PicturePairsBelow = 0;
  TPixanStats Analyser;  // decoding and analysis within the preparation
};

// The front end's hooks: progress in percent, the status line, and a call that lets its
// pending events run (and Stop arrive).
struct TSearchEvents {
  std::function<void(int percent)> Progress;
  std::function<void(const std::string& text)> Status;
  std::function<void()> PumpEvents;
};

// What outlives a search, lent to its run.
struct TSearchLent {
  std::vector<std::unique_ptr<TFileData>>& Records;
  std::vector<std::unique_ptr<TGroup>>& Groups;
  TCache& Cache;
  TPixan& Analyser;
  TSysInfo& SysInfo;
  const TSearchEvents& Events;
};

class TSearchRun {
public:
  // rescan: the folders are scanned again (else the records of the last scan are compared again).
  TSearchRun(const TSearchSpec& spec, TRunStrategy strategy, bool rescan, TSearchLent lent);
  ~TSearchRun();
  TSearchRun(const TSearchRun&) = delete;
  TSearchRun& operator=(const TSearchRun&) = delete;

  // The search. True when the comparison phase was reached (finished or stopped): the groups
  // are ready. False otherwise, with the reason in LastError. Whatever is thrown inside ends the
  // search with its message rather than leaving it.
  bool Execute();
  void Stop() { Stopped_ = true; }
  bool Stopped() const { return Stopped_; }
  // Whether the records are those of a whole scan with this run's options (a stopped scan or
  // preparation leaves them half made).
  bool RecordsComplete() const { return RecordsComplete_; }
  const std::string& LastError() const { return LastError_; }
  const TSearchStats& Stats() const { return Stats_; }

private:
  bool Run();
  int FileCount() const { return static_cast<int>(Lent_.Records.size()); }
  TFileData* Files(int index) const { return Lent_.Records[static_cast<std::size_t>(index)].get(); }
  void SetProgress(double fraction);
  void SetStatus(const std::string& text);
  void PumpEvents();
  void LogSystemInfo();

  // Scanning (xScan.cpp).
  void ScanFolder(const std::string& path);
  TFileData* AddFile(const std::string& fileName, std::uint32_t time, std::int64_t size);
  TFileData* AddSampleFile();

  // Pictures (xPictures.cpp): every picture in record order, with status, progress and stop.
  void PreparePictures();
  void PreparePicture(int index, const TAnalysisResult* prepared);

  // Content (xContent.cpp).
  bool ContentEqual(TFileData& a, TFileData& b);
  bool CompareBytes(TFileData& a, TFileData& b);
  void ComputeDigest(TFileData& record);
  void PrefetchDigests();  // xPrefetch.cpp

  // The comparison phase (xPairs.cpp).
  bool IsDuplicate(TFileData& a, TFileData& b, bool memberCheck);
  void CompareAllPairsPlain(int n);
  void CompareAllPairsCandidates(int n);
  void CompareWithSample(int n);
  // One decision of the comparison phase; false when the search must stop. scored: both are
  // pictures whose score is known to reach the threshold, so only the rest of the decision is left.
  bool DecidePair(TFileData* a, TFileData* b, bool scored = false);
  void AddPair(TFileData* a, TFileData* b);
  // The status and progress after a row; false when the search must stop.
  bool FinishRow(const std::string& status, int r, int n);

  TSearchSpec Spec_;
  const TRunStrategy Strategy_;
  const bool Rescan_;
  TSearchLent Lent_;
  TPairJudge Judge_;  // made again once the sample has decided whether pictures are compared
  std::atomic<bool> Stopped_{false};
  bool RecordsComplete_ = false;
  std::string LastError_;
  TSearchStats Stats_;

  // Scanning: the masks, and the folders scanned (device, inode).
  TScanFilter Filter_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> ScannedFolders_;

  // Content comparison.
  std::unique_ptr<TDigestAlgorithm> Digest_;
  std::vector<std::uint8_t> BufferA_, BufferB_;

  // The candidate loop's record of pictures that failed to join a group: by newcomer, each group
  // with the member it failed against (AddPair).
  using TFailedJoins = std::unordered_map<const TFileData*, std::vector<std::pair<const TGroup*, int>>>;
  std::unique_ptr<TFailedJoins> FailedJoins_;
  // The candidate loop's scores of picture pairs, which also checks newcomers against whole
  // groups at once (AddPair), and the verdicts of the latest such check.
  TPictureFilter* PictureFilter_ = nullptr;
  // The candidate loop's records whose identity another record shares (hard links): only these
  // can meet themselves in a group.
  std::unordered_set<const TFileData*> SharedIdentities_;
  std::vector<std::int8_t> MemberVerdicts_;
};
