// File operations on results: dropping records, showing, opening; the process priority.
// Removing files is xRemoval.cpp's.

#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>
#include <vector>

#include "xEngine.h"
#include "xLog.h"
#include "xPlatform.h"

namespace {

// A path that begins with '/' is returned as it is; any other path gets the working directory in
// front. When getcwd fails, for example on a directory longer than the 4096-byte buffer, the
// relative path is passed on unchanged.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[4096] = {};
  return ::getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

}  // namespace

// The record leaves its group before it is erased, because the group keeps a raw pointer that
// would dangle once the owning pointer is destroyed. The caller's pointer is set to null. A record
// that is not in Records leaves everything unchanged.
void TEngine::RemoveFile(TFileData*& record) {
  for (auto it = Records.begin(); it != Records.end(); ++it) {
    if (it->get() != record) continue;
    if (record->Group) record->Group->Remove(record);
    Records.erase(it);
    record = nullptr;
    return;
  }
}

void TEngine::DropRecords(const std::vector<TFileData*>& records) {
  if (records.empty()) return;
  // The set allows one lookup per owned record, where searching the argument list would cost a
  // scan each time.
  const std::unordered_set<const TFileData*> dropped(records.begin(), records.end());
  for (TFileData* record : records)
    if (record->Group) record->Group->Remove(record);
  std::erase_if(Records, [&](const std::unique_ptr<TFileData>& record) { return dropped.count(record.get()) > 0; });
}

bool TEngine::ShowInFolder(const std::string& path) {
  struct stat info {};
  // lstat lets a missing path return false without setting LastError_. A dangling symbolic link
  // still counts as present.
  if (::lstat(path.c_str(), &info) != 0) return false;
  std::string reason;
  if (ShowInFileManager(Absolute(path), reason)) return true;
  LastError_ = "Failed to show file \"" + path + "\": " + reason;
  return false;
}

bool TEngine::OpenFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  std::string reason;
  if (OpenWithDefaultApplication(Absolute(path), reason)) return true;
  LastError_ = "Failed to open file \"" + path + "\": " + reason;
  return false;
}

void TEngine::ApplyPriority() {
  // A priority above 3 leaves the process as it is.
  if (Spec_.Options.Priority > 3) return;
  if (!SetProcessPriority(Spec_.Options.Priority)) LogWarning("Failed to set process priority!");
}
