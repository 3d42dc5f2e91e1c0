#pragma once
// Making a file's record as the options ask.

#include <cstdint>
#include <memory>
#include <string>

#include "xMasks.h"
#include "xOptions.h"
#include "xRecords.h"
#include "xSearchSpec.h"

#include <vector>

// The record of a regular file: a picture's (visual comparison on, or forcePicture), an MP3's
// with a tag (tags on), or a plain one; null when the options leave the file out (empty, not a
// picture when only pictures are searched) or it is not a regular file. forcePicture: the file
// is taken as a picture or not at all.
std::unique_ptr<TFileData> MakeRecord(const std::string& fileName, std::uint32_t time, std::int64_t size,
                                      bool forcePicture, const TCompOpts& options);

// The options' file and path masks, compiled.
class TScanFilter {
public:
  // False, with the reason, for a mask that does not compile.
  bool Compile(const TCompOpts& options, std::string& error);
  // Whether a folder (its path ends in "/") is searched.
  bool FolderPasses(const std::string& folder) const { return !PathMaskOn_ || PathMask_.Matches(folder); }
  // Whether the file at this path is searched.
  bool FilePasses(const std::string& fileName) const;

private:
  TMask FileMask_, PathMask_;
  bool FileMaskOn_ = false, PathMaskOn_ = false;
  bool FileEx_ = false;
};

// The folder as the file system names it, without symbolic links, as the records' paths of a
// scan begin (removing files then walks paths without following any link). A folder that
// cannot be resolved stays as given.
std::string ScannedPath(const std::string& folder);
// Sets each record's Reference: whether it lies in a reference folder of the list.
void MarkReferences(const std::vector<std::unique_ptr<TFileData>>& records, const std::vector<TFolderEntry>& folders);
// Whether the path lies in one of the folders (paths as the records' begin).
bool LiesIn(const std::string& path, const std::vector<std::string>& folders);
