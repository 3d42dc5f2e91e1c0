#include "xCliOutput.h"

#include <algorithm>

#include "xCliJson.h"
#include "xEngine.h"

namespace {

const char* KindName(TRecordKind kind) {
  switch (kind) {
    case TRecordKind::Picture: return "picture";
    case TRecordKind::MP3: return "mp3";
    case TRecordKind::Plain: break;
  }
  return "plain";
}

std::int64_t Combinations(const TEngine& engine) {
  const auto n = static_cast<std::int64_t>(engine.FileCount());
  return n > 1 ? n * (n - 1) / 2 : 0;
}

// A path on one line of text: control characters would break the line apart.
std::string Printable(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string SizeText(std::int64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

// A score with two decimals, as `compare` prints it.
std::string ScoreText(float score) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(score));
  return text;
}

}  // namespace

std::string GroupsAsText(const TEngine& engine, const TMarking& marking) {
  std::string out;
  for (int g = 0; g < engine.GroupCount(); ++g) {
    const TGroup& group = *engine.Groups(g);
    const std::vector<bool> marks = MarksOf(group, marking);
    out += "Group " + std::to_string(g + 1) + ": " + std::to_string(group.Count()) + " files";
    bool sameSize = group.Count() > 0;
    for (int i = 1; i < group.Count(); ++i) sameSize = sameSize && group.Items(i)->Size == group.Items(0)->Size;
    if (sameSize) out += ", " + SizeText(group.Items(0)->Size);
    out += "\n";
    for (int i = 0; i < group.Count(); ++i) {
      const TFileData& member = *group.Items(i);
      std::string time = PackedToIsoText(member.Time);
      time[10] = ' ';
      out += marks[static_cast<std::size_t>(i)] ? "  marked  " : member.Reference ? "  ref     " : "  keep    ";
      out += time.substr(0, 16) + "  ";
      if (member.Kind() == TRecordKind::Picture) {
        const auto& picture = static_cast<const TPicData&>(member);
        out += std::to_string(picture.Width) + " x " + std::to_string(picture.Height) + "  ";
      }
      if (const auto verdict = engine.MemberVerdict(group, i)) {
        out += "score " + ScoreText(verdict->Score);
        if (verdict->Orientation != orOriginal) out += std::string(" ") + OrientationName(verdict->Orientation);
        out += "  ";
      }
      out += Printable(member.FileName) + "\n";
    }
  }
  return out;
}

std::string PlanAsText(const TRemovalPlan& plan) {
  std::string out = "Plan: " + std::to_string(plan.Removable()) + " of " + std::to_string(plan.Steps.size()) +
                    " files, " + SizeText(plan.Bytes()) + "; each is checked again when it is acted on\n";
  for (const TRemovalStep& step : plan.Steps) {
    if (!step.Keeper) {
      out += "  skip    " + Printable(step.Record->FileName) + "  (no copy of it would stay)\n";
      continue;
    }
    std::string verb = RemovalVerb(plan.Kind);
    verb.resize(std::max<std::size_t>(8, verb.size() + 2), ' ');
    out += "  " + verb + Printable(step.Record->FileName);
    if (plan.Kind == TRemovalKind::Move) out += " -> " + Printable(step.Target);
    out += "  (stays: " + Printable(step.Keeper->FileName) + ")\n";
  }
  return out;
}

std::string GroupsAsJson(const TEngine& engine, const TMarking& marking, const TRemovalPlan* plan) {
  std::string out = "{\"files\": " + std::to_string(engine.FileCount()) +
                    ", \"combinations\": " + std::to_string(Combinations(engine)) +
                    ", \"error\": " + JsonString(engine.LastError()) + ", \"groups\": [";
  for (int g = 0; g < engine.GroupCount(); ++g) {
    const TGroup& group = *engine.Groups(g);
    const std::vector<bool> marks = MarksOf(group, marking);
    out += g ? ", {\"members\": [" : "{\"members\": [";
    for (int i = 0; i < group.Count(); ++i) {
      const TFileData& member = *group.Items(i);
      int width = 0, height = 0;
      if (member.Kind() == TRecordKind::Picture) {
        width = static_cast<const TPicData&>(member).Width;
        height = static_cast<const TPicData&>(member).Height;
      }
      if (i) out += ", ";
      out += "{\"path\": " + JsonString(member.FileName) + ", \"size\": " + std::to_string(member.Size) +
             ", \"time\": \"" + PackedToIsoText(member.Time) + "\", \"kind\": \"" + KindName(member.Kind()) +
             "\", \"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height) +
             ", \"marked\": " + (marks[static_cast<std::size_t>(i)] ? "true" : "false") +
             ", \"reference\": " + (member.Reference ? "true" : "false");
      // A picture's score against the group's first member, and the orientation that matched.
      if (const auto verdict = engine.MemberVerdict(group, i))
        out += ", \"score\": " + ScoreText(verdict->Score) + ", \"orientation\": \"" +
               OrientationName(verdict->Orientation) + "\"";
      out += "}";
    }
    out += "]}";
  }
  out += "]";
  if (plan) {
    out += ", \"plan\": [";
    for (std::size_t i = 0; i < plan->Steps.size(); ++i) {
      const TRemovalStep& step = plan->Steps[i];
      if (i) out += ", ";
      out += std::string("{\"action\": \"") + (step.Keeper ? RemovalVerb(plan->Kind) : "skip") +
             "\", \"path\": " + JsonString(step.Record->FileName);
      if (plan->Kind == TRemovalKind::Move) out += ", \"target\": " + JsonString(step.Target);
      out += ", \"keeper\": " + (step.Keeper ? JsonString(step.Keeper->FileName) : std::string("null")) + "}";
    }
    out += "]";
  }
  out += "}\n";
  return out;
}

bool ParseReportFormat(const std::string& name, TReportFormat& format) {
  const struct {
    const char* Name;
    TReportFormat Format;
  } formats[] = {{"text", TReportFormat::Text}, {"json", TReportFormat::Json}, {"csv", TReportFormat::Csv},
                 {"fdupes", TReportFormat::Fdupes}};
  for (const auto& entry : formats)
    if (name == entry.Name) {
      format = entry.Format;
      return true;
    }
  return false;
}

namespace {

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string GroupsAsCsv(const TEngine& engine, const TMarking& marking) {
  std::string out = "group,path,size,time,kind,width,height,score,marked,reference\r\n";
  for (int g = 0; g < engine.GroupCount(); ++g) {
    const TGroup& group = *engine.Groups(g);
    const std::vector<bool> marks = MarksOf(group, marking);
    for (int i = 0; i < group.Count(); ++i) {
      const TFileData& member = *group.Items(i);
      int width = 0, height = 0;
      if (member.Kind() == TRecordKind::Picture) {
        width = static_cast<const TPicData&>(member).Width;
        height = static_cast<const TPicData&>(member).Height;
      }
      const auto verdict = engine.MemberVerdict(group, i);
      out += std::to_string(g + 1) + "," + CsvField(member.FileName) + "," + std::to_string(member.Size) + "," +
             PackedToIsoText(member.Time) + "," + KindName(member.Kind()) + "," + std::to_string(width) + "," +
             std::to_string(height) + "," + (verdict ? ScoreText(verdict->Score) : "") + "," +
             (marks[static_cast<std::size_t>(i)] ? "1" : "0") + "," + (member.Reference ? "1" : "0") + "\r\n";
    }
  }
  return out;
}

std::string GroupsAsFdupes(const TEngine& engine) {
  std::string out;
  for (int g = 0; g < engine.GroupCount(); ++g) {
    const TGroup& group = *engine.Groups(g);
    for (int i = 0; i < group.Count(); ++i) out += group.Items(i)->FileName + "\n";
    out += "\n";
  }
  return out;
}

std::string Report(const TEngine& engine, const TMarking& marking, TReportFormat format, const TRemovalPlan* plan) {
  switch (format) {
    case TReportFormat::Json: return GroupsAsJson(engine, marking, plan);
    case TReportFormat::Csv: return GroupsAsCsv(engine, marking);
    case TReportFormat::Fdupes: return GroupsAsFdupes(engine);
    case TReportFormat::Text: break;
  }
  return GroupsAsText(engine, marking);
}
