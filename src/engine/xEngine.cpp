#include "xEngine.h"

#include <algorithm>
#include <sys/stat.h>

#include <chrono>

#include "xAssert.h"
#include "xLog.h"
#include "xNoFollow.h"
#include "xScan.h"
#include "xStorage.h"

namespace {

bool FolderExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

TEngine::TEngine(TStorage& storage, bool persist)
    : Store(storage), Persist(persist), Cache(storage.CacheBase()), BufferA(CompareBufferSize),
      BufferB(CompareBufferSize) {
  LoadFolders();
  Spec_.Options.Load(Store);
  // A method the program does not know (a damaged settings file) falls back to the default,
  // rather than finding no duplicates at all.
  if (Spec_.Options.FileComp > fcSha) Spec_.Options.FileComp = TCompOpts().FileComp;
  ApplySettings();
}

TEngine::~TEngine() {
  SaveSettings();
  if (Cache.IsOpen() && !Cache.Close()) LogError(Cache.LastError());
}

void TEngine::ApplySettings() {
  ApplyPriority();
  ApplyCache();
}

TFileData* TEngine::Files(int index) const {
  TS_ASSERT(index >= 0 && index < FileCount());
  return Records[static_cast<std::size_t>(index)].get();
}

TGroup* TEngine::Groups(int index) const {
  TS_ASSERT(index >= 0 && index < GroupCount());
  return GroupList[static_cast<std::size_t>(index)].get();
}

int TEngine::AddFolder(const std::string& path) {
  Spec_.Folders.push_back({path, true});
  NeedRescan_ = true;
  return static_cast<int>(Spec_.Folders.size()) - 1;
}

bool TEngine::DeleteFolder(int index) {
  if (index < 0 || index >= static_cast<int>(Spec_.Folders.size())) return false;
  Spec_.Folders.erase(Spec_.Folders.begin() + index);
  NeedRescan_ = true;
  return true;
}

void TEngine::SetFolderEnabled(int index, bool enabled) {
  TS_ASSERT(index >= 0 && index < static_cast<int>(Spec_.Folders.size()));
  Spec_.Folders[static_cast<std::size_t>(index)].Enabled = enabled;
  NeedRescan_ = true;
}

void TEngine::SetFolderReference(int index, bool reference) {
  TS_ASSERT(index >= 0 && index < static_cast<int>(Spec_.Folders.size()));
  Spec_.Folders[static_cast<std::size_t>(index)].Reference = reference;
  // The records' marks follow at once; the groups of reference files alone go with the next search.
  MarkReferences(Records, Spec_.Folders);
}

TMarking TEngine::Marking(const std::vector<TKeepRule>& keep) const {
  TMarking marking{MarkRules(), keep, {}};
  for (const TFolderEntry& folder : Spec_.Folders)
    if (folder.Enabled) marking.Folders.push_back(ScannedPath(folder.Path));
  return marking;
}

bool TEngine::InReferenceFolder(const std::string& path) const {
  std::vector<std::string> references;
  for (const TFolderEntry& folder : Spec_.Folders)
    if (folder.Reference) references.push_back(ScannedPath(folder.Path));
  return LiesIn(path, references);
}

int TEngine::EnabledFolderCount() const {
  int count = 0;
  for (const TFolderEntry& folder : Spec_.Folders) count += folder.Enabled ? 1 : 0;
  return count;
}

void TEngine::LoadFolders() {
  std::vector<TFolderEntry>& folders = Spec_.Folders;
  folders.clear();
  Store.OpenSection("FOLDERS", false);
  // The count is outside input: a damaged file asking for two billion folders must not keep the
  // program from starting. Nobody searches more folders than this at once.
  const int count = std::min(Store.ReadInteger("Count", 0), MaxFolders);
  for (int i = 0; i < count; ++i) {
    const std::string path = Store.ReadString("F_" + std::to_string(i), "");
    const bool enabled = Store.ReadBool("E_" + std::to_string(i), true);
    const bool reference = Store.ReadBool("R_" + std::to_string(i), false);
    if (FolderExists(path)) folders.push_back({path, enabled, reference});
  }
  Store.CloseSection();
}

bool TEngine::SaveFolders() {
  Store.OpenSection("FOLDERS", true);
  const std::vector<TFolderEntry>& folders = Spec_.Folders;
  Store.WriteInteger("Count", static_cast<std::int32_t>(folders.size()));
  for (std::size_t i = 0; i < folders.size(); ++i) {
    Store.WriteString("F_" + std::to_string(i), folders[i].Path);
    Store.WriteBool("E_" + std::to_string(i), folders[i].Enabled);
    Store.WriteBool("R_" + std::to_string(i), folders[i].Reference);
  }
  return Store.CloseSection();
}

bool TEngine::SaveSettings() {
  if (!Persist) return true;
  const bool folders = SaveFolders();
  return Spec_.Options.Save(Store) && folders;
}

void TEngine::SetProgress(double fraction) {
  if (Events_.Progress) Events_.Progress(static_cast<int>(fraction * 100));
}

void TEngine::SetStatus(const std::string& text) {
  if (Events_.Status) Events_.Status(text);
}

void TEngine::PumpEvents() {
  if (Events_.PumpEvents) Events_.PumpEvents();
}

void TEngine::ClearRecords() {
  GroupList.clear();
  Records.clear();
  Placed_.clear();
}

bool TEngine::Execute() {
  LastError_.clear();
  if (IsRunning()) return false;
  // A rescan asked for from now on, while the search runs, holds for the next search.
  const bool rescan = NeedRescan_;
  NeedRescan_ = false;
  if (rescan) Placed_.clear();
  TSearchRun run(Spec_, Strategy_, rescan, {Records, GroupList, Cache, Analyser, Store.SysInfo(), Events_});
  // Whatever leaves the run, the engine is idle again after it.
  struct TEnd {
    TEngine& Engine;
    ~TEnd() { Engine.Run_ = nullptr; }
  } end{*this};
  Run_ = &run;
  const bool reached = run.Execute();
  LastError_ = run.LastError();
  Stats_ = run.Stats();
  // Records half made (a stopped scan, a failure) or none compared are scanned again next time.
  if (!reached && (rescan || !run.RecordsComplete())) NeedRescan_ = true;
  return reached;
}

void TEngine::Stop() {
  if (Run_) Run_->Stop();
  RemovalStopped_ = true;
}

TFileData* TEngine::AddFile(const std::string& fileName, std::uint32_t time, std::int64_t size, bool forcePicture,
                            const TScanFilter* filter) {
  if (filter && !filter->FilePasses(fileName)) return nullptr;
  std::unique_ptr<TFileData> record = MakeRecord(fileName, time, size, forcePicture, Spec_.Options);
  if (!record) return nullptr;
  Records.push_back(std::move(record));
  return Records.back().get();
}

void TEngine::SetFileComp(int method) {
  if (method == Spec_.Options.FileComp) return;
  TS_ASSERT(method >= fcBytes && method <= fcSha);
  NeedRescan_ = true;
  Spec_.Options.FileComp = static_cast<std::uint8_t>(method);
}

void TEngine::ApplyCache() {
  const TCompOpts& options = Spec_.Options;
  if (!options.Cache) return;  // an open cache stays open, unused, until the engine closes it
  if (!Cache.IsOpen() && !Cache.Open(options.CacheCount) && Cache.IsBusy()) {
    // Another search has it: this one goes without, and says so once.
    if (!CacheBusyReported_) LogWarning(Cache.LastError());
    CacheBusyReported_ = true;
  } else if (!Cache.IsOpen()) {
    LogError(Cache.LastError());
    // A damaged cache holds nothing that cannot be computed again: start a fresh one rather
    // than search without a cache from now on.
    if (Cache.IsDamaged()) {
      Cache.Clear();
      if (!Cache.Open(options.CacheCount)) LogError(Cache.LastError());
    }
  }
  if (Cache.IsOpen()) Cache.SetCapacity(options.CacheCount);
}

std::optional<TPictureVerdict> TEngine::MemberVerdict(const TGroup& group, int index) const {
  if (index <= 0 || index >= group.Count()) return std::nullopt;
  const TPairJudge judge(Spec_.Options);
  const TFileData& first = *group.Items(0);
  const TFileData& member = *group.Items(index);
  if (judge.Rule(first, member) != TPairRule::Pictures) return std::nullopt;
  const auto& a = static_cast<const TPicData&>(first);
  const auto& b = static_cast<const TPicData&>(member);
  // The options may ask for variants the signatures were not made with.
  auto holds = [&](const TPicData& picture) {
    if (!picture.HasSignature()) return false;
    for (int v = pvRotate180; v <= pvFlipHorizontal; ++v)
      if (judge.Variants().Contains(v) && picture.Sign.LLength(v) != picture.Sign.LLength(pvOriginal)) return false;
    return picture.Sign.HLength() == b.Sign.HLength() && picture.Sign.LLength(pvOriginal) == b.Sign.LLength(pvOriginal);
  };
  if (!holds(a) || !holds(b)) return std::nullopt;
  return judge.JudgePictures(a, b, true);
}
