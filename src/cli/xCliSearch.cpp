// twinsifter-cli [options] FOLDER...: one search with the engine, its groups on stdout.
// Options come from the settings file, then from the command line, which never writes them back.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "xCliArgs.h"
#include "xCliCommands.h"
#include "xCliOutput.h"
#include "xEngine.h"
#include "xLog.h"
#include "xStorage.h"

namespace {

// Set by the SIGINT handler and polled by the engine's callbacks. It is volatile sig_atomic_t so
// the write made in the handler is seen outside it.
volatile std::sig_atomic_t Interrupted = 0;

// Only raises the flag. The engine is stopped later by checkInterrupt, outside the signal handler.
void OnInterrupt(int) {
  Interrupted = 1;
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl+C ends the program at once
}

// The status line on a terminal, redrawn at most ten times a second and cleared before a log
// line is written, so that both stay readable.
class TProgressLine {
public:
  // When disabled, Draw returns at once. Shown then stays false, so Clear writes nothing either.
  explicit TProgressLine(bool enabled) : Enabled(enabled) {}
  // Clears the line on exit so later output does not start after a half-drawn status.
  ~TProgressLine() { Clear(); }

  void Status(const std::string& text) {
    Text = text;
    Draw(false);
  }
  // Like Status, this stores the value and redraws, subject to the 100 ms limit.
  void Percent(int percent) {
    Percent_ = percent;
    Draw(false);
  }
  void Clear() {
    if (!Shown) return;
    // The carriage return goes back to column one, and ESC [K erases to the end of the line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    Shown = false;
  }

private:
  void Draw(bool force) {
    if (!Enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // A redraw is skipped only while a line is shown and less than 100 ms have passed. After
    // Clear, Shown is false, so the next update always draws.
    if (!force && Shown && now - Last < std::chrono::milliseconds(100)) return;
    Last = now;
    // Only the first 70 characters of the status are kept. For example, a 100-character status
    // shows 70 characters, two spaces and the percentage.
    std::string line = Text.substr(0, 70) + "  " + std::to_string(Percent_) + "%";
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    Shown = true;
  }

  bool Enabled;
  bool Shown = false;
  std::string Text;
  int Percent_ = 0;
  // Time of the last draw. It is compared only while Shown is true, so its initial value never
  // matters.
  std::chrono::steady_clock::time_point Last;
};

// A folder as the engine keeps it: absolute, without "." and ".." steps, no trailing slash.
std::string FolderPath(const std::string& argument) {
  // absolute and lexically_normal resolve "." and ".." as text, without touching the disk, and
  // they do not follow symbolic links. For example, "photos/./a/../" run in /data gives
  // "/data/photos". The size check keeps "/" intact.
  std::string path = std::filesystem::absolute(argument).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Each action's underlying value indexes the verbs table in ActOnMarked, so the order here must
// match that table.
enum class TAction { None, Trash, Delete, Move, Link };

struct TSearchArgs {
  std::vector<TFolderEntry> Folders;  // in the order given, reference folders among them
  TReportFormat Format = TReportFormat::Text;
  bool Quiet = false;
  bool Stats = false;
  std::string SaveSession, LoadSession;
  TAction Action = TAction::None;
  std::string MoveTo;
  TRemovalKind LinkKind = TRemovalKind::HardLink;
  bool Overwrite = false;
  bool DryRun = false;
  std::vector<TKeepRule> Keep;  // empty: the automatic marks
};

// Records the action and sets an error when a different action was already chosen; giving the same
// one twice is accepted. It always returns true, and the error stops the parse loop in RunSearch.
bool SetAction(TSearchArgs& search, TAction action, std::string& error) {
  if (search.Action != TAction::None && search.Action != action)
    error = "--trash-marked, --delete-marked, --move-marked and --link-marked exclude each other";
  search.Action = action;
  return true;
}

std::string Seconds(double seconds) {
  char text[32];
  // Two decimals and the unit, so 1.234 becomes "1.23 s".
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

std::string StatsText(const TSearchStats& stats) {
  const int decoded = stats.Analyser.Decoded;
  return "Statistics : scan " + Seconds(stats.ScanSeconds) + "; " + std::to_string(stats.PicturesPrepared) +
         " pictures prepared in " + Seconds(stats.PrepareSeconds) + " (" + std::to_string(decoded) + " decoded in " +
         Seconds(stats.Analyser.DecodeSeconds) + ", analysed in " + Seconds(stats.Analyser.AnalysisSeconds) + ", " +
         std::to_string(stats.PicturesPrepared - decoded) + " from the cache); comparison " +
         Seconds(stats.CompareSeconds);
}

}  // namespace

const char* const SearchUsage =
    "usage: twinsifter-cli [options] FOLDER...\n"
    "  --method bytes|crc32|md4|md5|sha   how file contents are compared (default: as saved, MD5)\n"
    "  --pictures-only                    take picture files only\n"
    "  --no-subfolders                    do not descend into subfolders\n"
    "  --mask MASK                        only file names matching MASK (*, ?, [a-z])\n"
    "  --exclude                          leave out the names matching --mask instead\n"
    "  --path-mask MASK                   only folders whose path matches MASK\n"
    "  --include-empty                    compare empty files too\n"
    "  --no-mp3                           compare MP3 files by content, not by their tags\n"
    "  --visual                           compare pictures by what they show\n"
    "  --tolerance N                      0 (identical) .. 10 (similar); with --visual\n"
    "  --variants r180,r90l,r90r,vflip,hflip,grey\n"
    "                                     also match turned, mirrored or grey copies; with --visual\n"
    "  --no-cache                         do not use the picture signature cache\n"
    "  --cache-size N                     pictures the signature cache keeps (100 .. 50000)\n"
    "  --sample FILE                      look for copies of FILE only\n"
    "  --save-session FILE                save the groups to a session file\n"
    "  --load-session FILE                print the groups of a saved session instead of searching\n"
    "  --reference FOLDER                 search FOLDER too, but never mark or touch its files\n"
    "                                     (the originals); groups only of them are not shown\n"
    "  --keep RULE[,RULE...]              each group keeps one file, chosen by the rules, and every\n"
    "                                     other file is marked: newest, oldest, largest, smallest,\n"
    "                                     shortest-path, longest-path, best-quality, first-folder\n"
    "                                     (a later rule breaks the ties of an earlier one)\n"
    "  --trash-marked                     move the marked files to the trash\n"
    "  --delete-marked                    delete the marked files for good\n"
    "  --move-marked FOLDER               move the marked files into FOLDER\n"
    "  --link-marked hard|symbolic|reflink\n"
    "                                     replace each marked file by a link to the copy its group\n"
    "                                     keeps (groups found by content only)\n"
    "  --overwrite                        let --move-marked replace files of the same name\n"
    "                                     (a replaced file goes to the trash)\n"
    "  --dry-run                          print what the action would do, and do nothing\n"
    "  --format text|json|csv|fdupes      how the groups are printed: text (the default), one JSON\n"
    "                                     object, CSV with a header row (a row per file), or one path\n"
    "                                     a line with a blank line after each group, as fdupes does\n"
    "  --json                             the same as --format json\n"
    "  --quiet                            no progress and no information lines\n"
    "  --stats                            where the time went, on stderr\n";

namespace {

// Applies one option; false when the argument is not one of ours.
bool ParseOption(TArgReader& reader, TCompOpts& options, TSearchArgs& search, std::string& error) {
  std::string value;
  if (reader.OptionWithValue("--method", value, error)) {
    static const char* const methods[] = {"bytes", "crc32", "md4", "md5", "sha"};
    // The method's index in this table becomes FileComp, so the table's order must follow the
    // engine's numbering of comparison methods.
    for (int m = 0; m < 5; ++m)
      if (value == methods[m]) options.FileComp = static_cast<std::uint8_t>(m);
    // An unknown name leaves FileComp unchanged, so the name at that index differs from the value
    // and the error is set. An error from OptionWithValue is left as it stands.
    if (error.empty() && value != methods[options.FileComp])
      error = "unknown method \"" + value + "\" (bytes, crc32, md4, md5, sha)";
  } else if (reader.Option("--pictures-only")) {
    options.PicsOnly = true;
  } else if (reader.Option("--no-subfolders")) {
    options.SubFolders = false;
  } else if (reader.OptionWithValue("--mask", value, error)) {
    // --mask and --path-mask switch their filter on as well as storing the mask. --exclude only
    // reverses the sense of the file mask.
    options.UseFile = true;
    options.FileMask = value;
  } else if (reader.Option("--exclude")) {
    options.FileEx = true;
  } else if (reader.OptionWithValue("--path-mask", value, error)) {
    options.UsePath = true;
    options.PathMask = value;
  } else if (reader.Option("--include-empty")) {
    options.ZeroIgnore = false;
  } else if (reader.Option("--no-mp3")) {
    options.MP3Comp = false;
  } else if (reader.Option("--visual")) {
    options.PicsComp = true;
  } else if (reader.OptionWithValue("--tolerance", value, error)) {
    if (error.empty() && !ParseNumber(value, 0, 10, options.Tolerance)) error = "--tolerance takes 0 .. 10";
  } else if (reader.OptionWithValue("--variants", value, error)) {
    if (error.empty()) ParseVariants(value, options.PicVariants, error);
  } else if (reader.Option("--no-cache")) {
    options.Cache = false;
  } else if (reader.OptionWithValue("--cache-size", value, error)) {
    // ParseNumber rejects values outside 100 .. 50000, and the message names that range.
    if (error.empty() && !ParseNumber(value, 100, 50000, options.CacheCount)) error = "--cache-size takes 100 .. 50000";
  } else if (reader.OptionWithValue("--sample", value, error)) {
    options.UseSample = true;
    // The sample is made absolute and normalised. An empty value stays empty and is caught by the
    // later is_regular_file check.
    options.SampleFile = value.empty() ? value : std::filesystem::absolute(value).lexically_normal().string();
  } else if (reader.OptionWithValue("--save-session", value, error)) {
    search.SaveSession = value;
  } else if (reader.OptionWithValue("--load-session", value, error)) {
    search.LoadSession = value;
  } else if (reader.Option("--trash-marked")) {
    SetAction(search, TAction::Trash, error);
  } else if (reader.Option("--delete-marked")) {
    SetAction(search, TAction::Delete, error);
  } else if (reader.OptionWithValue("--move-marked", value, error)) {
    SetAction(search, TAction::Move, error);
    // Normalised like the search folders. An empty value stays empty and later fails the
    // is_directory check in RunSearch.
    search.MoveTo = value.empty() ? value : FolderPath(value);
  } else if (reader.OptionWithValue("--link-marked", value, error)) {
    SetAction(search, TAction::Link, error);
    // For an unknown link name, LinkKind keeps its default of HardLink. The error is set only when
    // no earlier error exists.
    if (value == "hard")
      search.LinkKind = TRemovalKind::HardLink;
    else if (value == "symbolic")
      search.LinkKind = TRemovalKind::SymbolicLink;
    else if (value == "reflink")
      search.LinkKind = TRemovalKind::Reflink;
    else if (error.empty())
      error = "unknown link \"" + value + "\" (hard, symbolic, reflink)";
  } else if (reader.Option("--overwrite")) {
    search.Overwrite = true;
  } else if (reader.OptionWithValue("--reference", value, error)) {
    std::error_code ignored;
    // With an error_code, a path that cannot be examined counts as missing instead of throwing.
    if (error.empty() && !std::filesystem::is_directory(value, ignored)) error = "no such folder: " + value;
    // Reference folders join the same list as the positional folders, so the command-line order is
    // kept.
    if (error.empty()) search.Folders.push_back({FolderPath(value), true, true});
  } else if (reader.OptionWithValue("--keep", value, error)) {
    if (error.empty()) ParseKeepRules(value, search.Keep, error);
  } else if (reader.Option("--dry-run")) {
    search.DryRun = true;
  } else if (reader.Option("--json")) {
    // --json and --format both write Format, so the last one given wins.
    search.Format = TReportFormat::Json;
  } else if (reader.OptionWithValue("--format", value, error)) {
    if (error.empty() && !ParseReportFormat(value, search.Format))
      error = "unknown format \"" + value + "\" (text, json, csv, fdupes)";
  } else if (reader.Option("--quiet")) {
    search.Quiet = true;
  } else if (reader.Option("--stats")) {
    search.Stats = true;
  } else {
    // Returning false leaves the argument unread, so RunSearch can try it as a folder.
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Move and Delete map directly, and Link uses the link kind chosen with it. Trash, like None,
// falls through to TRemovalKind::Trash.
TRemovalKind RemovalKind(const TSearchArgs& search) {
  switch (search.Action) {
    case TAction::Move: return TRemovalKind::Move;
    case TAction::Delete: return TRemovalKind::Delete;
    case TAction::Link: return search.LinkKind;
    case TAction::None:
    case TAction::Trash: break;
  }
  return TRemovalKind::Trash;
}

// The plan for the marked members of every group; the marks are taken before the first file
// goes, since removing records changes the groups.
TRemovalPlan PlanForMarked(const TEngine& engine, const TSearchArgs& search, const TMarking& marking) {
  std::vector<TFileData*> marked;
  for (int g = 0; g < engine.GroupCount(); ++g) {
    const TGroup& group = *engine.Groups(g);
    const std::vector<bool> marks = MarksOf(group, marking);
    for (int i = 0; i < group.Count(); ++i)
      if (marks[static_cast<std::size_t>(i)]) marked.push_back(group.Items(i));
  }
  // MoveTo is passed every time; it is empty unless --move-marked was given.
  return engine.PlanRemoval(marked, RemovalKind(search), search.MoveTo);
}

// Carries the plan out; true when every file was handled.
bool ActOnMarked(TEngine& engine, const TSearchArgs& search, const TRemovalPlan& plan) {
  // Clears any earlier yes-to-all so this run asks afresh. With --overwrite, the callback answers
  // YesToAll. Otherwise it logs the first line of the question and answers No, so the existing
  // file stays.
  engine.SetOverwriteAll(false);
  engine.SetOnOverwrite([&](const std::string& question) {
    if (search.Overwrite) return TOverwriteAnswer::YesToAll;
    LogWarning(question.substr(0, question.find('\n')) + " It is kept (--overwrite replaces it).");
    return TOverwriteAnswer::No;
  });
  const TRemovalOutcome outcome = engine.ExecuteRemoval(plan);
  // For example, trashing 3 of 4 files gives "3 of 4 marked files moved to the trash". A move
  // appends the folder, and a link appends the link verb and "to their copy".
  static const char* const verbs[] = {"", " moved to the trash", " deleted", " moved to ", " replaced by a "};
  std::string summary = std::to_string(outcome.Done) + " of " + std::to_string(plan.Steps.size()) + " marked files" +
                        verbs[static_cast<int>(search.Action)] + (search.Action == TAction::Move ? search.MoveTo : "") +
                        (search.Action == TAction::Link ? std::string(RemovalVerb(search.LinkKind)) + " to their copy" : "");
  if (outcome.Stopped()) summary += "; stopped, " + std::to_string(outcome.NotDone) + " not done";
  LogInfo(summary);
  // True only when the outcome reports every step done.
  return outcome.AllDone();
}

}  // namespace

// The storage is read-only, so settings are loaded but never saved. The steps then run in order:
// the arguments are parsed and checked, and settings and folders are applied. Next, the progress,
// log and interrupt hooks are installed, and the search runs or a session is loaded. Finally the
// report is printed, the session is saved, and the marked files are acted on.
int RunSearch(const std::vector<std::string>& args) {
  TStorage storage;
  storage.SetReadOnly(true);
  TEngine engine(storage, false);
  TSearchArgs search;
  TArgReader reader(args);
  std::string error;
  std::string folder;
  while (!reader.AtEnd() && error.empty()) {
    // Each argument is tried first as an option, then as a folder. Anything else ends the loop as
    // an unknown option.
    if (ParseOption(reader, engine.Spec().Options, search, error)) continue;
    if (reader.Positional(folder)) {
      std::error_code ignored;
      if (!std::filesystem::is_directory(folder, ignored))
        error = "no such folder: " + folder;
      else
        search.Folders.push_back({FolderPath(folder), true, false});
      continue;
    }
    error = "unknown option \"" + reader.Peek() + "\"";
  }
  const bool loading = !search.LoadSession.empty();
  // The checks run in order, and only the first error is reported.
  if (error.empty() && search.Folders.empty() && !loading) error = "a folder to search is needed";
  // Loading a session rejects search folders but accepts reference folders.
  if (error.empty() && loading &&
      std::any_of(search.Folders.begin(), search.Folders.end(), [](const TFolderEntry& entry) { return !entry.Reference; }))
    error = "--load-session takes no folders (but --reference folders)";
  if (error.empty() && engine.Spec().Options.UseSample && !std::filesystem::is_regular_file(engine.Spec().Options.SampleFile))
    error = "no such sample file: " + engine.Spec().Options.SampleFile;
  if (error.empty() && search.Action == TAction::Move && !std::filesystem::is_directory(search.MoveTo))
    error = "no such folder to move into: " + search.MoveTo;
  if (error.empty() && search.DryRun && search.Action == TAction::None)
    error = "--dry-run needs --trash-marked, --delete-marked, --move-marked or --link-marked";
  if (!error.empty()) {
    std::cerr << "twinsifter-cli: " << error << "\n" << SearchUsage;
    return ecUsage;
  }
  engine.ApplySettings();  // the cache options of the command line
  // Folders from the settings file are dropped. Only the command-line folders are searched, in the
  // order given and with their reference flags.
  engine.Spec().Folders.clear();
  for (const TFolderEntry& entry : search.Folders)
    engine.SetFolderReference(engine.AddFolder(entry.Path), entry.Reference);

  TProgressLine progress(!search.Quiet && ::isatty(STDERR_FILENO));
  // In quiet mode only warnings and errors pass. The progress line is cleared before every log
  // line so the two never share a line.
  SetLogSink([&](const std::string& text, TLogLevel level, bool quiet) {
    if (search.Quiet && level != llWarning && level != llError) return;
    progress.Clear();
    StderrLogSink(text, level, quiet);
  });
  // Stop is called from the engine's status, progress and event-pump callbacks. A Ctrl+C therefore
  // takes effect at the next callback, not inside the handler.
  auto checkInterrupt = [&] {
    if (Interrupted) engine.Stop();
  };
  engine.SetOnStatus([&](const std::string& text) {
    progress.Status(text);
    checkInterrupt();
  });
  engine.SetOnProgress([&](int percent) {
    progress.Percent(percent);
    checkInterrupt();
  });
  engine.SetOnPumpEvents(checkInterrupt);
  // The flag is reset before the handler is installed, so only an interrupt during this run
  // counts.
  Interrupted = 0;
  std::signal(SIGINT, OnInterrupt);

  bool ran;
  if (loading) {
    ran = engine.LoadSession(search.LoadSession);
    if (!ran) LogError(engine.LastError());
  } else {
    ran = engine.Execute();
    // The engine's last error is logged as a warning even when the search succeeded.
    if (!engine.LastError().empty()) LogWarning(engine.LastError());
    if (ran) LogInfo(std::to_string(engine.GroupCount()) + " duplicates groups found");
  }
  progress.Clear();
  if (search.Stats && !loading) ConsoleLog(StatsText(engine.Stats()), llPlain, true);
  const bool acting = ran && search.Action != TAction::None;
  // The marking is worked out even without an action, because every report except fdupes shows
  // marks. An empty Keep means the automatic marks.
  const TMarking marking = engine.Marking(search.Keep);
  const TRemovalPlan plan = acting ? PlanForMarked(engine, search, marking) : TRemovalPlan();
  std::string report = Report(engine, marking, search.Format, acting ? &plan : nullptr);
  // JSON already carries the plan, and CSV and fdupes never show it, so only a text dry run
  // appends the plan text.
  if (acting && search.DryRun && search.Format == TReportFormat::Text) report += PlanAsText(plan);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  bool ok = ran;
  // The session is saved only after a successful search or load. A failed save makes the exit code
  // ecFailed, but the action still runs.
  if (ran && !search.SaveSession.empty() && !engine.SaveSession(search.SaveSession)) {
    LogError(engine.LastError());
    ok = false;
  }
  // Ctrl+C still stops the action between two files.
  if (acting && !search.DryRun && Interrupted) {
    // This covers a Ctrl+C during the search or the report: the plan exists, but no file has been
    // touched.
    LogWarning("Stopped before acting on the marked files: none was touched");
    ok = false;
  } else if (acting && !search.DryRun) {
    // Makes sure a Ctrl+C during the action reaches OnInterrupt, whose flag the engine callbacks
    // turn into Stop.
    std::signal(SIGINT, OnInterrupt);
    if (!ActOnMarked(engine, search, plan)) ok = false;
  }
  std::signal(SIGINT, SIG_DFL);
  // The sink installed above captures search and progress, which are local to this function, so
  // the plain stderr sink replaces it before they go out of scope.
  SetLogSink(StderrLogSink);
  // ok is false after a failed search or load, a failed session save, an interrupt before the
  // action, or an action that was not fully done.
  return ok ? ecOk : ecFailed;
}
