#pragma once
// The command line's reports of a search: human-readable text, or one JSON object.

#include <cstdio>
#include <string>

class TEngine;
struct TMarking;
struct TRemovalPlan;

// Groups one by one: number, member count and size, then every member with its mark.
std::string GroupsAsText(const TEngine& engine, const TMarking& marking);
// {"files", "combinations", "error", "groups": [{"members": [...]}]}: groups and members in the
// engine's order, "marked" by the marking; with a plan, also "plan": [{"action", "path",
// "target" (moves), "keeper"}], the action "skip" (keeper null) where no copy would stay.
std::string GroupsAsJson(const TEngine& engine, const TMarking& marking, const TRemovalPlan* plan = nullptr);
enum class TReportFormat { Text, Json, Csv, Fdupes };
// "text", "json", "csv" or "fdupes".
bool ParseReportFormat(const std::string& name, TReportFormat& format);
// The engine's CSV table (xReport.h), "marked" by the marking.
std::string GroupsAsCsv(const TEngine& engine, const TMarking& marking);
// As fdupes prints groups: one path a line, a blank line after each group.
std::string GroupsAsFdupes(const TEngine& engine);
// The groups in the format (a plan only goes into JSON).
std::string Report(const TEngine& engine, const TMarking& marking, TReportFormat format, const TRemovalPlan* plan);
// The plan, one operation a line: "trash PATH", "delete PATH" or "move PATH -> TARGET", each with
// the copy that stays, or "skip PATH" where none would.
std::string PlanAsText(const TRemovalPlan& plan);
