// Pictures in the search: preparing their signatures, from the cache or the analysers.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "xAheadWork.h"
#include "xLog.h"
#include "xSearchRun.h"

namespace {

// The file as the scan saw it, before anything was decoded: a file changed since is stored
// with a stamp it no longer matches, and analysed again next time.
TCacheStamp CacheStamp(const TFileData& record) { return {record.Size, record.MTimeNs, record.Identity.Inode}; }

}  // namespace

void TSearchRun::PreparePicture(int index, const TAnalysisResult* prepared) {
  const TCompOpts& options = Spec_.Options;
  TCache& cache = Lent_.Cache;
  TFileData* record = Files(index);
  if (record->Kind() != TRecordKind::Picture) return;
  auto& picture = static_cast<TPicData&>(*record);
  if (options.Cache && cache.IsOpen()) {
    TPictureSize size;
    cache.SetPrepared(picture.FileName, prepared);
    const bool got = cache.GetSignature(picture.FileName, CacheStamp(picture), picture.Sign, Lent_.Analyser,
                                        options.PicVariants, size);
    cache.SetPrepared("", nullptr);
    if (!got) {
      if (Stopped_) return;  // the decode was stopped: the picture did not fail
      picture.Failed = true;
      LogWarning(cache.LastError());
      return;
    }
    // The picture is analysed, but a cache file failed to take it.
    if (!cache.LastError().empty()) LogWarning(cache.LastError());
    picture.Width = size.Width;
    picture.Height = size.Height;
    return;
  }
  if (prepared) {
    if (!prepared->Ok) {
      picture.Failed = true;
      LogWarning(prepared->Error);
      return;
    }
    prepared->CopyTo(picture.Sign, options.PicVariants);
    picture.Width = prepared->Size.Width;
    picture.Height = prepared->Size.Height;
    return;
  }
  if (!Lent_.Analyser.Analyse(picture.FileName, picture.Sign, options.PicVariants)) {
    if (Stopped_) return;
    picture.Failed = true;
    LogWarning(Lent_.Analyser.LastError());
    return;
  }
  picture.Width = Lent_.Analyser.PictureSize().Width;
  picture.Height = Lent_.Analyser.PictureSize().Height;
}

void TSearchRun::PreparePictures() {
  const TCompOpts& options = Spec_.Options;
  TCache& cache = Lent_.Cache;
  TPixan& analyser = Lent_.Analyser;
  const int n = FileCount();
  // The pictures that will need decoding: those the cache cannot answer whole.
  std::vector<int> ahead;
  const unsigned cores = std::thread::hardware_concurrency();
  if (Strategy_.ParallelPreparation && cores > 1) {
    const bool cached = options.Cache && cache.IsOpen();
    for (int i = 0; i < n; ++i) {
      const TFileData* record = Files(i);
      if (record->Kind() == TRecordKind::Picture && !(cached && cache.Holds(record->FileName, CacheStamp(*record), options.PicVariants)))
        ahead.push_back(i);
    }
  }
  // Workers analyse ahead, at most a window of pictures beyond the one being taken, each with an
  // analyser of its own; this thread takes the results in record order, so that messages,
  // cache contents and records come out as one picture at a time would leave them.
  std::vector<std::string> names;
  names.reserve(ahead.size());
  for (const int i : ahead) names.push_back(Files(i)->FileName);
  std::vector<TPixanStats> spent(cores + 1);
  using TWork = TAheadWork<std::unique_ptr<TAnalysisResult>>;
  TWork work(names.size(), {cores, 64, false}, [&](unsigned worker) -> TWork::TCompute {
    auto own = std::make_shared<TPixan>();
    return [&, own, worker](std::size_t k, std::stop_token stop) {
      own->SetCancel([stop] { return stop.stop_requested(); });
      auto result = std::make_unique<TAnalysisResult>();
      const TPixanStats before = own->Stats();
      result->Ok = own->Analyse(names[k], result->Sign, TPicVariants::FromBits(0x3F));
      result->Size = own->PictureSize();
      if (!result->Ok) result->Error = own->LastError();
      TPixanStats& mine = spent[worker];
      mine.Decoded += own->Stats().Decoded - before.Decoded;
      mine.DecodeSeconds += own->Stats().DecodeSeconds - before.DecodeSeconds;
      mine.AnalysisSeconds += own->Stats().AnalysisSeconds - before.AnalysisSeconds;
      return result;
    };
  });
  // This thread's analyser lets the front end's events run while it decodes, so that a stop
  // is heard within a picture; an exception from them waits until the decoder has returned.
  using TClock = std::chrono::steady_clock;
  TClock::time_point pumped = TClock::now();
  std::exception_ptr pumpFailure;
  analyser.SetCancel([&] {
    if (!Stopped_ && TClock::now() - pumped >= std::chrono::milliseconds(50)) {
      try {
        PumpEvents();
      } catch (...) {
        pumpFailure = std::current_exception();
        return true;
      }
      pumped = TClock::now();
    }
    return Stopped_.load();
  });
  struct TUncancel {
    TPixan& Analyser;
    ~TUncancel() { Analyser.SetCancel(nullptr); }
  } uncancel{analyser};
  auto waiting = [&] {
    PumpEvents();
    return !Stopped_;
  };

  std::size_t k = 0;
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<TAnalysisResult> prepared;
    if (k < ahead.size() && ahead[k] == i) {
      std::optional<std::unique_ptr<TAnalysisResult>> taken = work.Take(k++, waiting);
      if (!taken || Stopped_) {  // arrived while waiting: as if at the last picture's check
        LastError_ = "Processing aborted!";
        break;
      }
      prepared = std::move(*taken);
    }
    PreparePicture(i, prepared.get());
    if (pumpFailure) std::rethrow_exception(pumpFailure);
    SetStatus("Preprocessing : " + std::to_string(i + 1) + " out of " + std::to_string(n));
    if (n > 1) SetProgress(static_cast<double>(i) / (n - 1));
    if (Stopped_) {
      LastError_ = "Processing aborted!";
      break;
    }
  }
  work.Stop();
  for (const TPixanStats& s : spent) {
    Stats_.Analyser.Decoded += s.Decoded;
    Stats_.Analyser.DecodeSeconds += s.DecodeSeconds;
    Stats_.Analyser.AnalysisSeconds += s.AnalysisSeconds;
  }
}
