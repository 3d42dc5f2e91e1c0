#pragma once
// The tag comparison's view of a tag, shared by the comparison and the candidate loop.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xRecords.h"

// The text as tags are compared: the letters A to Z lowered, every other byte as it is.
std::string FoldTagText(const std::string& text);

// One key "<field>:<folded text>" for each non-empty field, the fields numbered 0 title,
// 1 artist, 2 album, 3 year. Two tags that match share at least one key.
std::vector<std::string> TagKeys(const TID3Data& tag);

// The ID3v1 tag at the end of the file, as the record of an MP3 file; null when the file has
// none or cannot be read.
std::unique_ptr<TMP3Data> ReadMP3Tag(const std::string& fileName, std::uint32_t time, std::int64_t size);
// Two tags match when every field both have agrees, folded, and they share at least one.
bool CompareTags(const TMP3Data& a, const TMP3Data& b);
