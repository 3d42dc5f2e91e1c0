#pragma once
// The groups as a table other programs read: the command line prints it, the window exports it.

#include <functional>
#include <string>

#include "xPixan.h"
#include "xRecords.h"

class TEngine;
class TGroup;

// "plain", "picture" or "mp3".
const char* RecordKindName(TRecordKind kind);

// A picture's width and height as its record holds them; 0 by 0 for any other record.
TPictureSize PictureSizeOf(const TFileData& record);

// A picture score with two decimals, as `compare` prints it.
std::string ScoreText(float score);

// Whether member `index` of the group is marked, as the caller marks it.
using TMarkQuery = std::function<bool(const TGroup& group, int index)>;

// CSV, RFC 4180: the header "group,path,size,time,kind,width,height,score,marked,reference",
// then a row per member in the engine's order (group from 1, the time as YYYY-MM-DDTHH:MM:SS,
// marked and reference 0 or 1), lines ending in CR LF, a field quoted where it holds a comma,
// a quote or a line break. Paths are written as they are, bytes and all.
std::string GroupsAsCsv(const TEngine& engine, const TMarkQuery& marked);
