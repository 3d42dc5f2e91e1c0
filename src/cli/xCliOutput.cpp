/*
 * Builds the command line's reports of a search from the engine's groups: text, one JSON object,
 * CSV through the engine's table writer, or fdupes-style path lists, plus a text listing of a
 * removal plan. Every writer walks the groups and their members in the engine's order. The text,
 * JSON and CSV writers take each group's marks from MarksOf and the TMarking. Report picks the
 * writer by format, and only the JSON writer receives the plan. The text output passes paths
 * through Printable, and the JSON output passes them through JsonString.
 */
#include "xCliOutput.h"

#include <algorithm>

#include "xCliJson.h"
#include "xEngine.h"
#include "xReport.h"

namespace {

// Counts the unordered pairs among the files, n(n-1)/2. For example, 5 files give 10, and 0 or 1
// file gives 0. The count is computed in 64 bits, so a large file count does not overflow.
std::int64_t Combinations(const TEngine& engine) {
  const auto n = static_cast<std::int64_t>(engine.FileCount());
  return n > 1 ? n * (n - 1) / 2 : 0;
}

// A path on one line of text: control characters would break the line apart.
std::string Printable(const std::string& path) {
  // Replaces bytes below 0x20 and DEL with '?', such as a tab or newline in a name. Because of the
  // unsigned char cast, bytes from 0x80 up, as in UTF-8 names, stay unchanged.
  std::string out = path;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// Only exactly 1 takes the singular, so 0 gives "0 bytes".
std::string SizeText(std::int64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }


}  // namespace

std::string GroupsAsText(const TEngine& engine, const TMarking& marking) {
  std::string out;
  for (int g = 0; g < engine.GroupCount(); ++g) {
    const TGroup& group = *engine.Groups(g);
    const std::vector<bool> marks = MarksOf(group, marking);
    out += "Group " + std::to_string(g + 1) + ": " + std::to_string(group.Count()) + " files";
    // The size goes into the group header only when every member has the first member's size. An
    // empty group shows no size.
    bool sameSize = group.Count() > 0;
    for (int i = 1; i < group.Count(); ++i) sameSize = sameSize && group.Items(i)->Size == group.Items(0)->Size;
    if (sameSize) out += ", " + SizeText(group.Items(0)->Size);
    out += "\n";
    for (int i = 0; i < group.Count(); ++i) {
      const TFileData& member = *group.Items(i);
      std::string time = PackedToIsoText(member.Time);
      // Index 10 of the ISO text is the separator between date and time. With it turned into a
      // space, the first 16 characters give the date, hours and minutes.
      time[10] = ' ';
      // A mark takes precedence over the reference flag. All three labels are 10 characters wide,
      // so the columns line up.
      out += marks[static_cast<std::size_t>(i)] ? "  marked  " : member.Reference ? "  ref     " : "  keep    ";
      out += time.substr(0, 16) + "  ";
      if (member.Kind() == TRecordKind::Picture) {
        const auto& picture = static_cast<const TPicData&>(member);
        out += std::to_string(picture.Width) + " x " + std::to_string(picture.Height) + "  ";
      }
      // A score appears only where MemberVerdict returns one. The orientation is named only when
      // it is not the original.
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

// The header counts the removable steps out of all steps. A step without a keeper is listed as
// skip and nothing more. The other steps show the verb, the path, the target for moves and the
// copy that stays.
std::string PlanAsText(const TRemovalPlan& plan) {
  std::string out = "Plan: " + std::to_string(plan.Removable()) + " of " + std::to_string(plan.Steps.size()) +
                    " files, " + SizeText(plan.Bytes()) + "; each is checked again when it is acted on\n";
  for (const TRemovalStep& step : plan.Steps) {
    if (!step.Keeper) {
      out += "  skip    " + Printable(step.Record->FileName) + "  (no copy of it would stay)\n";
      continue;
    }
    std::string verb = RemovalVerb(plan.Kind);
    // Pads the verb to at least 8 characters, with at least two spaces after it. For example,
    // "trash" becomes 8 characters and a 9-letter verb becomes 11.
    verb.resize(std::max<std::size_t>(8, verb.size() + 2), ' ');
    out += "  " + verb + Printable(step.Record->FileName);
    if (plan.Kind == TRemovalKind::Move) out += " -> " + Printable(step.Target);
    out += "  (stays: " + Printable(step.Keeper->FileName) + ")\n";
  }
  return out;
}

// Writes the file count, the pair count and the engine's last error, then the groups and, when a
// plan is given, the plan. A separator goes before every element except the first.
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
      // Width and height are written for every member, whatever its kind.
      const TPictureSize picture = PictureSizeOf(member);
      if (i) out += ", ";
      out += "{\"path\": " + JsonString(member.FileName) + ", \"size\": " + std::to_string(member.Size) +
             ", \"time\": \"" + PackedToIsoText(member.Time) + "\", \"kind\": \"" + RecordKindName(member.Kind()) +
             "\", \"width\": " + std::to_string(picture.Width) + ", \"height\": " + std::to_string(picture.Height) +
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
      // A step without a keeper is written as "skip", and its keeper below becomes null.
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

// Looks the name up in the table and matches exactly, so case matters. For an unknown name it
// returns false and leaves format unchanged.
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

// Adapts the marking to the engine's CSV writer, which asks about one member at a time through the
// callback.
std::string GroupsAsCsv(const TEngine& engine, const TMarking& marking) {
  // Each group's marks worked out once, when its first member is asked for.
  const TGroup* last = nullptr;
  std::vector<bool> marks;
  return GroupsAsCsv(engine, [&](const TGroup& group, int index) {
    // Marks are recomputed whenever the group's address changes. If the writer came back to an
    // earlier group, the marks would simply be worked out again.
    if (&group != last) {
      marks = MarksOf(group, marking);
      last = &group;
    }
    // The cast turns the vector<bool> element proxy into a plain bool. The lambda then returns a
    // value rather than a reference into marks, which is overwritten at the next group.
    return static_cast<bool>(marks[static_cast<std::size_t>(index)]);
  });
}

std::string GroupsAsFdupes(const TEngine& engine) {
  std::string out;
  for (int g = 0; g < engine.GroupCount(); ++g) {
    const TGroup& group = *engine.Groups(g);
    // Paths are written as stored, and marks play no part.
    for (int i = 0; i < group.Count(); ++i) out += group.Items(i)->FileName + "\n";
    out += "\n";
  }
  return out;
}

// Text is both the explicit case and the fallback after the switch.
std::string Report(const TEngine& engine, const TMarking& marking, TReportFormat format, const TRemovalPlan* plan) {
  switch (format) {
    case TReportFormat::Json: return GroupsAsJson(engine, marking, plan);
    case TReportFormat::Csv: return GroupsAsCsv(engine, marking);
    case TReportFormat::Fdupes: return GroupsAsFdupes(engine);
    case TReportFormat::Text: break;
  }
  return GroupsAsText(engine, marking);
}
