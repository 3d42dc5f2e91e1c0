/*
 * Runs one search. It scans the folders into records, or reuses the records from the last scan,
 * and prepares pictures when pictures are compared. It then marks references, compares pairs and
 * drops groups made only of references. Records, groups, cache, analyser and event callbacks are
 * lent by the caller and filled in place. Execute wraps Run so any exception leaves no groups
 * behind.
 */
#include "xSearchRun.h"

#include <chrono>
#include <new>
#include <stdexcept>

#include "xLog.h"
#include "xSysInfo.h"

namespace {

const std::string Rule(59, '-');

using TClock = std::chrono::steady_clock;
double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

}  // namespace

TSearchRun::TSearchRun(const TSearchSpec& spec, TRunStrategy strategy, bool rescan, TSearchLent lent)
    : Spec_(spec), Strategy_(strategy), Rescan_(rescan), Lent_(lent), Judge_(spec.Options),
      BufferA_(CompareBufferSize), BufferB_(CompareBufferSize) {
  // A digest is made only for comparison modes from fcCrc32 to fcSha in enum order; other modes
  // compare without one.
  if (Spec_.Options.FileComp >= fcCrc32 && Spec_.Options.FileComp <= fcSha)
    Digest_ = MakeDigestAlgorithm(Spec_.Options.FileComp);
}

TSearchRun::~TSearchRun() = default;

void TSearchRun::SetProgress(double fraction) {
  // The fraction is truncated to whole percent, so 0.999 reports 99.
  if (Lent_.Events.Progress) Lent_.Events.Progress(static_cast<int>(fraction * 100));
}

void TSearchRun::SetStatus(const std::string& text) {
  if (Lent_.Events.Status) Lent_.Events.Status(text);
}

void TSearchRun::PumpEvents() {
  if (Lent_.Events.PumpEvents) Lent_.Events.PumpEvents();
}

void TSearchRun::LogSystemInfo() {
  ClearConsole();
  TSysInfo& info = Lent_.SysInfo;
  ConsoleLog(Rule, llPlain, false);
  ConsoleLog(info.GetWindowsDescription(), llPlain, false);
  ConsoleLog("Memory : " + info.GetUsedMemoryText() + " out of " + info.GetAvailMemoryText(), llPlain, false);
  ConsoleLog(Rule, llPlain, false);
}

bool TSearchRun::Execute() {
  try {
    return Run();
  } catch (const std::bad_alloc&) {
    // Out of memory is caught first, so it gets a message of its own instead of the library's
    // text.
    LastError_ = "Out of memory";
  } catch (const std::exception& error) {
    LastError_ = error.what();
  }
  // Groups half made are no results.
  Lent_.Groups.clear();
  RecordsComplete_ = false;
  Stopped_ = true;
  LogError(LastError_);
  return false;
}

bool TSearchRun::Run() {
  LogSystemInfo();
  if (Spec_.Folders.empty()) {
    LastError_ = "No folders selected to compare";
    return false;
  }
  auto fail = [&](const std::string& message) {
    if (!message.empty()) LastError_ = message;
    return false;
  };
  Lent_.Groups.clear();
  // Analyser counters are taken here and the difference added later, so the stats count only this
  // run's decoding and analysis.
  const TPixanStats analyserBefore = Lent_.Analyser.Stats();
  const auto scanStart = TClock::now();
  TCompOpts& options = Spec_.Options;
  if (Rescan_) {
    if (!Filter_.Compile(options, LastError_)) return fail("");
    Lent_.Groups.clear();
    // A rescan starts from no records, so the sample, when used, is the first record pushed.
    Lent_.Records.clear();
    if (options.UseSample) {
      const TFileData* sample = AddSampleFile();
      // Only this search's copy of the options changes: the visual option stays as the user set it.
      if (!sample || sample->Kind() != TRecordKind::Picture) options.PicsComp = false;
    }
    SetStatus("Scanning folders ...");
    SetProgress(0);
    for (const TFolderEntry& folder : Spec_.Folders) {
      // Folders are scanned under their resolved paths, so record paths and the reference folders
      // in MarkReferences compare in the same form.
      if (folder.Enabled) ScanFolder(ScannedPath(folder.Path));
      if (Stopped_) break;
    }
    if (Stopped_) return fail("Scanning aborted!");
    LogInfo(std::to_string(FileCount()) + " files found");
    Stats_.ScanSeconds = Since(scanStart);
    if (options.PicsComp) {
      const auto prepareStart = TClock::now();
      PreparePictures();
      // A cache that fails to save stops the run, but only after the timings and counts below are
      // recorded.
      if (options.Cache && Lent_.Cache.IsOpen() && !Lent_.Cache.Save()) {
        LastError_ = Lent_.Cache.LastError();
        Stopped_ = true;
      }
      Stats_.PrepareSeconds = Since(prepareStart);
      for (const auto& record : Lent_.Records) Stats_.PicturesPrepared += record->Kind() == TRecordKind::Picture ? 1 : 0;
      const TPixanStats& analyser = Lent_.Analyser.Stats();
      Stats_.Analyser.Decoded += analyser.Decoded - analyserBefore.Decoded;
      Stats_.Analyser.DecodeSeconds += analyser.DecodeSeconds - analyserBefore.DecodeSeconds;
      Stats_.Analyser.AnalysisSeconds += analyser.AnalysisSeconds - analyserBefore.AnalysisSeconds;
      if (Stopped_) return fail("");
    }
    RecordsComplete_ = true;
  } else {
    // Without a rescan the earlier records are kept, and their old group links are cleared before
    // grouping again.
    for (const auto& record : Lent_.Records) record->Group = nullptr;
    RecordsComplete_ = true;
  }
  MarkReferences(Lent_.Records, Spec_.Folders);

  const auto n = static_cast<std::int64_t>(FileCount());
  // Computed in 64 bits: 3 files give 3 pairs, and a single file gives 0, which fails the run.
  const std::int64_t combinations = n * (n - 1) / 2;
  if (combinations < 1) return fail("There is noting to compare");
  LogInfo(std::to_string(combinations) + " combinations produced");
  const auto compareStart = TClock::now();
  if (options.UseSample) {
    // Only the first record can be the sample, so its path is checked before each file is compared
    // against it.
    if (Lent_.Records.empty() || Lent_.Records.front()->FileName != options.SampleFile)
      return fail("Failed to retrieve sample file information");
    CompareWithSample(FileCount());
  } else {
    SetStatus("Comparing " + std::to_string(n) + " files ...");
    if (Strategy_.Pairs == TPairStrategy::Plain)
      CompareAllPairsPlain(FileCount());
    else
      CompareAllPairsCandidates(FileCount());
  }
  // Groups made only of reference files are dropped, since none of their members would be removed.
  DropGroupsOfReferencesOnly(Lent_.Groups);
  Stats_.CompareSeconds = Since(compareStart);
  return true;
}
