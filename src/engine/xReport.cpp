/*
 * Turns the engine's groups into one CSV table. Each member of each group gives one row, built
 * from its record, its picture size, its score against the group and the caller's mark. Each text
 * field goes through a quoting step. RecordKindName, PictureSizeOf and ScoreText are also used on
 * their own by other printers.
 */
#include "xReport.h"

#include <cstdio>

#include "xEngine.h"

const char* RecordKindName(TRecordKind kind) {
  // Plain breaks out to the shared return, so any value the switch does not list also comes out as
  // "plain".
  switch (kind) {
    case TRecordKind::Picture: return "picture";
    case TRecordKind::MP3: return "mp3";
    case TRecordKind::Plain: break;
  }
  return "plain";
}

TPictureSize PictureSizeOf(const TFileData& record) {
  // The cast below relies on Kind() saying Picture only for a TPicData; every other record gets
  // the empty size, 0 by 0.
  if (record.Kind() != TRecordKind::Picture) return {};
  const auto& picture = static_cast<const TPicData&>(record);
  return {picture.Width, picture.Height};
}

namespace {

// Quotes a field only when it holds a comma, a quote, CR or LF, doubling each quote inside: a"b,c
// becomes "a""b,c" and abc stays abc.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string ScoreText(float score) {
  char text[16];
  // Two decimals always fit the 16 bytes for scores of ordinary size: 0.5 prints as 0.50.
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(score));
  return text;
}

std::string GroupsAsCsv(const TEngine& engine, const TMarkQuery& marked) {
  std::string out = "group,path,size,time,kind,width,height,score,marked,reference\r\n";
  for (int g = 0; g < engine.GroupCount(); ++g) {
    const TGroup& group = *engine.Groups(g);
    for (int i = 0; i < group.Count(); ++i) {
      const TFileData& member = *group.Items(i);
      const TPictureSize picture = PictureSizeOf(member);
      // A picture's score against the group's first member; empty for every other member.
      const auto verdict = engine.MemberVerdict(group, i);
      // Groups are numbered from 1, and a member with no verdict leaves the score column empty, so
      // every row keeps the header's ten columns.
      out += std::to_string(g + 1) + "," + CsvField(member.FileName) + "," + std::to_string(member.Size) + "," +
             PackedToIsoText(member.Time) + "," + RecordKindName(member.Kind()) + "," +
             std::to_string(picture.Width) + "," + std::to_string(picture.Height) + "," +
             (verdict ? ScoreText(verdict->Score) : "") + "," +
             (marked(group, i) ? "1" : "0") + "," + (member.Reference ? "1" : "0") + "\r\n";
    }
  }
  return out;
}
