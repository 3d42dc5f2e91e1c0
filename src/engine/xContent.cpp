// Content comparison: byte by byte, or by a digest computed once per record.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "xAssert.h"
#include "xSearchRun.h"
#include "xLog.h"
#include "xReadFile.h"


// Sizes must match first. Above DigestSizeLimit only the byte method can still match, and unknown
// methods above fcSha never match. Under a digest method a record marked Failed never matches.
bool TSearchRun::ContentEqual(TFileData& a, TFileData& b) {
  if (a.Size != b.Size) return false;
  const std::uint8_t method = Spec_.Options.FileComp;
  if (a.Size > DigestSizeLimit && method != fcBytes) return false;
  if (method == fcBytes) return CompareBytes(a, b);
  if (method > fcSha) return false;
  // A digest the record already holds is reused rather than computed again.
  if (!a.HasDigest()) ComputeDigest(a);
  if (!b.HasDigest()) ComputeDigest(b);
  if (a.Failed || b.Failed) return false;
  return a.Digest == b.Digest;
}

bool TSearchRun::CompareBytes(TFileData& a, TFileData& b) {
  TReadFile fileA(a.FileName);
  TReadFile fileB(b.FileName);
  // A file that cannot be read takes no further part, as with the digest methods.
  for (auto [file, record] : {std::pair{&fileA, &a}, std::pair{&fileB, &b}}) {
    if (!file->IsOpen()) {
      record->Failed = true;
      LogWarning("Failed to open \"" + record->FileName + "\"");
    }
  }
  if (!fileA.IsOpen() || !fileB.IsOpen()) return false;
  // The open files' sizes are compared again, since they can differ from the recorded sizes.
  if (fileA.Size() != fileB.Size()) return false;
  const std::int64_t size = fileA.Size();
  for (std::int64_t pos = 0; pos < size;) {
    // Reads go in chunks of at most CompareBufferSize: 300000 bytes are read as 131072, 131072,
    // then 37856.
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(CompareBufferSize, size - pos));
    const std::int64_t gotA = fileA.Read(BufferA_.data(), length);
    const std::int64_t gotB = fileB.Read(BufferB_.data(), length);
    // A short read on either file stops the whole search, not just this pair.
    if (gotA != static_cast<std::int64_t>(length) || gotB != static_cast<std::int64_t>(length)) {
      LastError_ = "File reading error";
      Stop();
      return false;
    }
    if (std::memcmp(BufferA_.data(), BufferB_.data(), length) != 0) return false;
    // Lets front-end events run between chunks, so a Stop can arrive mid-file and is caught just
    // below.
    PumpEvents();
    pos += static_cast<std::int64_t>(length);
    if (Stopped_) return false;
  }
  return true;
}

void TSearchRun::ComputeDigest(TFileData& record) {
  // An outcome already recorded in Pending is used once and reset to Ok. Only when it is Ok is the
  // whole file digested.
  TReadOutcome outcome = record.Pending;
  record.Pending = TReadOutcome::Ok;
  if (outcome == TReadOutcome::Ok) outcome = DigestWholeFile(record.FileName, *Digest_, BufferA_, record.Digest);
  if (outcome == TReadOutcome::Ok) return;
  // The digest is cleared as well, so a failed record holds no stale value.
  record.Failed = true;
  record.Digest = {};
  LogWarning((outcome == TReadOutcome::OpenFailed ? "Failed to open \"" : "Failed to read \"") + record.FileName + "\"");
}
