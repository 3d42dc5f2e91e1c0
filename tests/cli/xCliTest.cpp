// twinsifter-cli as a user runs it, and its JSON strings.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <cstdio>
#include <chrono>
#include <filesystem>
#include <regex>

#include "xCliArgs.h"
#include "xCliJson.h"
#include "xTestFiles.h"

namespace {

// The outcome of one run of the program: the exit status, or -1 when the process did not exit
// normally (for example when a signal ended it), and everything it wrote to stdout and stderr.
struct TRun {
  int ExitCode;
  std::string Out;
  std::string Err;
};

// Makes the text one single-quoted word for the POSIX shell that popen uses. Inside single quotes
// nothing is special except the quote itself, so each quote closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the program through the shell with the environment variables set for that command only, so
// every setting, cache and trash path points into the test's temporary folder. Stdout is read
// through the pipe and stderr goes to a file that is read back afterwards. Every call writes the
// same stderr file, so runs that share a folder must follow one another. An empty home selects the
// folder's own "home".
TRun RunCli(const std::string& arguments, const TTempDir& dir, const std::string& home = "") {
  const std::string errFile = dir.File("stderr.txt");
  // Settings and cache live in a folder of the test's own, never beside the program.
  const std::string command = "TWINSIFTER_HOME=" + Quote(home.empty() ? dir.File("home") : home) +
                              " XDG_DATA_HOME=" + Quote(dir.File("xdg-data")) + " XDG_CONFIG_HOME=" +
                              Quote(dir.File("xdg-config")) + " XDG_CACHE_HOME=" + Quote(dir.File("xdg-cache")) + " " +
                              std::string(TWINSIFTER_CLI) + " " + arguments + " 2>" + Quote(errFile);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the shell to end and returns its wait status, which the next line decodes.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ReadBytes(errFile)};
}

// The numbers of a JSON array that follows `key` in `json`.
std::vector<int> ArrayAfter(const std::string& json, const std::string& key) {
  // Only the first occurrence of the key counts, so a key that also appears earlier in the output
  // would pick the wrong array; an absent key gives an empty list.
  const auto at = json.find(key);
  if (at == std::string::npos) return {};
  // The first '[' after the key and the first ']' after that bracket delimit the array, so this
  // reads only flat arrays of plain numbers.
  const auto open = json.find('[', at);
  const auto close = json.find(']', open);
  std::vector<int> numbers;
  // For "[1, 22, 3]" the body is "1, 22, 3"; for "[]" it is empty and the loop below adds nothing.
  const std::string body = json.substr(open + 1, close - open - 1);
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t used = 0;
    // std::stoi skips leading white space and reports in `used` how many characters it consumed,
    // spaces included.
    numbers.push_back(std::stoi(body.substr(pos), &used));
    // The extra 1 steps over the comma. Traced on "1, 22, 3": pos goes 0, 2 (used 1), 6 (" 22"
    // used 3), 9 (" 3" used 2), which is past the body's 8 characters, so the loop ends with {1,
    // 22, 3}.
    pos += used + 1;
  }
  return numbers;
}

// True when `text` is exactly one JSON value and white space.
class TJsonChecker {
public:
  // One value must parse and, once trailing white space is skipped, the position must be the
  // text's end; anything printed after the JSON object makes it false.
  static bool Valid(const std::string& text) {
    TJsonChecker checker{text};
    return checker.Value() && (checker.Space(), checker.At == text.size());
  }

private:
  // Holds only a reference to the text, so a checker must not outlive the string; Valid keeps it
  // local to one call.
  explicit TJsonChecker(const std::string& text) : Text(text) {}
  void Space() {
    while (At < Text.size() && std::isspace(static_cast<unsigned char>(Text[At]))) ++At;
  }
  // Skips white space, then consumes `c` only when it is the next character; the position is left
  // unchanged when it is not.
  bool Eat(char c) {
    Space();
    return At < Text.size() && Text[At] == c && (++At, true);
  }
  // Chooses the kind of value from its first character: object or array, string, one of the three
  // literals, otherwise a number.
  bool Value() {
    Space();
    if (At >= Text.size()) return false;
    const char c = Text[At];
    if (c == '{' || c == '[') return Items(c == '{' ? '}' : ']', c == '{');
    if (c == '"') return String();
    for (const char* word : {"true", "false", "null"})
      if (Text.compare(At, std::strlen(word), word) == 0) return (At += std::strlen(word), true);
    const std::size_t start = At;
    while (At < Text.size() && std::strchr("+-.eE0123456789", Text[At])) ++At;
    return At > start;
  }
  // Objects and arrays share one loop; `object` adds a string key and a colon before each value.
  // The opener is skipped first, an immediate closer is the empty container, and a trailing comma
  // fails because the closer then does not start a value.
  bool Items(char close, bool object) {
    ++At;
    if (Eat(close)) return true;
    do {
      // Space() comes first because String() does not skip white space itself, unlike Eat and
      // Value.
      if (object && !(Space(), String() && Eat(':'))) return false;
      if (!Value()) return false;
    } while (Eat(','));
    return Eat(close);
  }
  // A backslash makes the loop skip the next character whatever it is. A raw byte below 0x20 is
  // rejected because JSON requires control characters to be escaped. Bytes from 0x80 up pass
  // unchecked, and text that ends before a closing quote fails.
  bool String() {
    if (At >= Text.size() || Text[At] != '"') return false;
    for (++At; At < Text.size(); ++At) {
      if (Text[At] == '\\') ++At;
      else if (Text[At] == '"') return (++At, true);
      else if (static_cast<unsigned char>(Text[At]) < 0x20) return false;
    }
    return false;
  }
  const std::string& Text;
  std::size_t At = 0;
};

}  // namespace

// A 300 by 200 picture of one colour, with three variants asked for. The regex pins the start of
// the output, and ArrayAfter reads the arrays that follow it.
TEST(CliSignature, PrintsTheSignatureAsJson) {
  TTempDir dir;
  const std::string picture = dir.File("blue picture.png");
  WritePng(picture, TTestImage(300, 200, 0, 0, 255));
  const TRun run = RunCli("signature --variants r180,hflip,grey " + Quote(picture), dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_TRUE(std::regex_search(run.Out, std::regex(R"(^\{"width": 300, "height": 200, "l": \{"0": \[)")))
      << run.Out.substr(0, 80);
  // The first "0": key in the output is the one inside "l", which the regex has just shown opening
  // an array.
  const std::vector<int> l0 = ArrayAfter(run.Out, "\"0\":");
  ASSERT_EQ(l0.size(), 1024U);
  // With one colour everywhere only the first value carries information, which here is 127.
  EXPECT_EQ(l0[0], 127) << "a plain picture has only its mean";
  EXPECT_EQ(ArrayAfter(run.Out, "\"1\":").size(), 1024U);
  EXPECT_EQ(ArrayAfter(run.Out, "\"5\":").size(), 1024U);
  // Besides the base array "0", the output has arrays only under the keys for the variants that
  // were asked for: "1" and "5" are there, "2" must not be.
  EXPECT_EQ(run.Out.find("\"2\":"), std::string::npos) << "variants not asked for are absent";
  // The "h" array has 32 bins; for pure blue, bin 21 holds the full 255.
  const std::vector<int> h = ArrayAfter(run.Out, "\"h\":");
  ASSERT_EQ(h.size(), 32U);
  EXPECT_EQ(h[21], 255) << "blue's hue bin";
}

// Each row gives arguments, the expected exit code and the start of the stderr message. Exit 1 is
// for a file that is missing or cannot be loaded, exit 2 for wrong usage. Only the start of the
// message is compared, so anything after it, such as usage text, can change freely.
TEST(CliSignature, FailuresAndUsage) {
  TTempDir dir;
  const std::string missing = dir.File("missing.jpg");
  const std::string broken = dir.File("broken.png");
  WriteBytes(broken, "not a picture");
  const struct {
    std::string Arguments;
    int ExitCode;
    std::string Err;  // start of the message on stderr
  } cases[] = {
      {"signature " + Quote(missing), 1, "File \"" + missing + "\" not found\n"},
      {"signature " + Quote(broken), 1, "Failed to load \"" + broken + "\"\n"},
      {"signature", 2, "twinsifter-cli signature: a picture file is needed"},
      {"signature --variants r45 " + Quote(broken), 2, "twinsifter-cli signature: unknown variant \"r45\""},
      {"signature --variants", 2, "twinsifter-cli signature: --variants needs a value"},
      {"signature a.png b.png", 2, "twinsifter-cli signature: unexpected argument \"b.png\""},
      {"", 2, "Twinsifter "},
      {"--no-such-option " + Quote(dir.Path()), 2, "twinsifter-cli: unknown option \"--no-such-option\""},
      {Quote(missing), 2, "twinsifter-cli: no such folder: " + missing},
      {"--method sha256 " + Quote(dir.Path()), 2, "twinsifter-cli: unknown method \"sha256\""},
      {"--json", 2, "twinsifter-cli: a folder to search is needed"},
      {"--sample " + Quote(missing) + " " + Quote(dir.Path()), 2, "twinsifter-cli: no such sample file: " + missing},
  };
  for (const auto& c : cases) {
    const TRun run = RunCli(c.Arguments, dir);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Arguments;
    EXPECT_EQ(run.Err.substr(0, c.Err.size()), c.Err) << c.Arguments;
    // Errors and usage text go only to stderr; stdout stays empty in every case.
    EXPECT_EQ(run.Out, "") << c.Arguments;
  }
}

TEST(CliArgs, VariantNames) {
  TPicVariants variants;
  std::string error;
  ASSERT_TRUE(ParseVariants("r180,r90l,r90r,vflip,hflip,grey", variants, error));
  // The six names give 0x7F, which has seven bits set, so the result holds one bit more than the
  // names listed.
  EXPECT_EQ(variants.Bits(), 0x7F);
  ASSERT_TRUE(ParseVariants("", variants, error));
  // An empty list is accepted and gives the default, empty set of variants.
  EXPECT_EQ(variants, TPicVariants());
  // Names are case sensitive: r180 is known but R90L is not, and the error lists every known name
  // in order.
  EXPECT_FALSE(ParseVariants("r180,R90L", variants, error));
  EXPECT_EQ(error, "unknown variant \"R90L\" (known: r180, r90l, r90r, vflip, hflip, grey)");
}

TEST(CliJson, StringsAreEscapedAndInvalidBytesBecomeSurrogates) {
  const struct {
    std::string Text, Json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nfeed\ttab\r\x01", R"("line\nfeed\ttab\r\u0001")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"latin1 \xE9!", R"("latin1 \udce9!")"},
      {"\xC0\xAF", R"("\udcc0\udcaf")"},                 // overlong
      {"\xED\xA0\x80", R"("\udced\udca0\udc80")"},       // encoded surrogate
      {"\xE2\x82", R"("\udce2\udc82")"},                 // cut short
      {"\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},  // beyond U+10FFFF
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
  };
  // The expected JSON names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.Text), c.Json) << c.Json;
}

namespace {

// A tree with three copies of "same" (one in a subfolder whose name has a line feed and a byte
// that is not UTF-8), one file with other content, and two empty files.
class CliSearch : public testing::Test {
protected:
  CliSearch() {
    Root = Dir.File("tree");
    std::filesystem::create_directories(Root + "/sub dir");
    WriteBytes(Root + "/a.txt", "same");
    WriteBytes(Root + "/b.txt", "same");
    WriteBytes(Root + "/sub dir/line\nbreak \xE9.txt", "same");
    WriteBytes(Root + "/other.txt", "diff");
    WriteBytes(Root + "/empty1", "");
    WriteBytes(Root + "/empty2", "");
    // a.txt is moved about 400 days into the past so that it is the oldest of the three copies;
    // the marks that the tests expect depend on this.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(Root + "/a.txt", old);
  }
  // Declared before Root and given its value in the constructor body, once the temporary folder
  // exists.
  TTempDir Dir;
  std::string Root;
};

}  // namespace

TEST_F(CliSearch, PrintsGroupsWithTheirMarks) {
  // Without --include-empty the empty files form no group, and other.txt has no copy, so only the
  // three "same" files are grouped.
  const TRun run = RunCli("--quiet " + Quote(Root), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  const std::vector<std::string> expected = {"Group 1: 3 files, 4 bytes", "  keep    ", "/tree/b.txt", "  marked  ",
                                             "/tree/a.txt", "  keep    ", "/tree/sub dir/line?break \xE9.txt"};
  std::size_t at = 0;
  // Each piece is looked for after the end of the previous one, so the pieces must appear in this
  // order: the header, b.txt kept, a.txt (the oldest) marked, then the subfolder copy. In text
  // output its line feed is printed as '?' and the 0xE9 byte as it is.
  for (const std::string& piece : expected) {
    const std::size_t found = run.Out.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " in\n" << run.Out;
    at = found + piece.size();
  }
}

TEST_F(CliSearch, JsonHoldsEveryMemberAndEscapesNames) {
  // With --include-empty all six files are counted. There are 6 x 5 / 2 = 15 pairs among them, and
  // the three copies and the two empty files give two groups.
  const TRun run = RunCli("--json --include-empty --method bytes " + Quote(Root), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // rfind at position 0 returning 0 checks that the output starts with the text.
  EXPECT_EQ(run.Out.rfind("{\"files\": 6, \"combinations\": 15, \"error\": \"\", \"groups\": [{\"members\": [", 0), 0U)
      << run.Out;
  EXPECT_NE(run.Out.find("line\\nbreak \\udce9.txt\", \"size\": 4"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"kind\": \"plain\", \"width\": 0, \"height\": 0, \"marked\": true, \"reference\": false}"), std::string::npos);
  EXPECT_NE(run.Out.find("/empty2\", \"size\": 0"), std::string::npos) << "empty files were asked for";
  // The log goes to stderr with the console's prefixes.
  EXPECT_NE(run.Err.find("INFO :  6 files found\n"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("INFO :  2 duplicates groups found\n"), std::string::npos) << run.Err;
}

// Pictures the libraries choke on, or whose interpreter prints its errors on stdout, are
// warnings on stderr; stdout stays one JSON object.
TEST_F(CliSearch, BrokenPicturesLeaveTheJsonAlone) {
  // Two pictures that cannot be read (a PostScript file with an unknown operator and a .wmf whose
  // body is not a metafile) next to two identical PNGs.
  const std::string pictures = Dir.File("pictures");
  std::filesystem::create_directories(pictures);
  WriteBytes(pictures + "/broken.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nnosuchoperator\n");
  WriteBytes(pictures + "/broken.wmf", std::string("\xD7\xCD\xC6\x9A", 4) + std::string(18, '\x01') + "not a metafile");
  WritePng(pictures + "/a.png", TTestImage(40, 30, 200, 30, 30));
  WritePng(pictures + "/b.png", TTestImage(40, 30, 200, 30, 30));
  const TRun run = RunCli("--json --visual " + Quote(pictures), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // The whole of stdout must be one JSON value, so no message from a picture library may land
  // there.
  EXPECT_TRUE(TJsonChecker::Valid(run.Out)) << run.Out;
  // The unreadable files still count among the four files found.
  EXPECT_EQ(run.Out.rfind("{\"files\": 4, ", 0), 0U) << run.Out;
  for (const char* name : {"broken.eps", "broken.wmf"})
    EXPECT_NE(run.Err.find("WARNING :  Failed to load \"" + pictures + "/" + name + "\"\n"), std::string::npos)
        << run.Err;
}

// Every kind of hostile or broken picture in one folder: the search ends in bounded time, the
// good pictures are grouped as they would be alone, and stdout holds the JSON and nothing else.
TEST_F(CliSearch, AFolderOfHostilePicturesStillGivesItsGroups) {
  namespace fs = std::filesystem;
  // Each file below tests one limit: a PostScript loop that never ends, a bounding box two million
  // points wide, PostScript that tries to write a file, a bad metafile, a JPEG of 2647 scans, and
  // two JPEGs cut short. A PNG and a JPEG of the same photo-like picture must still form a group.
  const std::string pictures = Dir.File("hostile");
  fs::create_directories(pictures);
  auto eps = [](const std::string& box, const std::string& body) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + box + "\n" + body + "\n";
  };
  WriteBytes(pictures + "/endless.eps", eps("10 10", "{ } loop"));
  WriteBytes(pictures + "/huge.eps", eps("2000000 2000000", "0 0 moveto 10 10 lineto stroke showpage"));
  // The file this PostScript would write lies inside the test folder; the last check of the test
  // proves it was never created.
  WriteBytes(pictures + "/writer.eps", eps("10 10", "(" + Dir.File("written") + ") (w) file dup (x) writestring closefile"));
  WriteBytes(pictures + "/broken.wmf", std::string("\xD7\xCD\xC6\x9A", 4) + std::string(18, '\x01') + "not a metafile");
  WriteManyScansJpeg(pictures + "/scans.jpg", 64, 64, 2647);
  for (const int seed : {1, 2}) {
    WriteJpeg(Dir.File("whole.jpg"), NoiseImage(64, 48, static_cast<unsigned>(seed)), 90);
    WriteBytes(pictures + "/cut" + std::to_string(seed) + ".jpg", CutJpegScan(ReadBytes(Dir.File("whole.jpg")), 0, 0.05));
  }
  const TTestImage photo = PhotoLikeImage(80, 60);
  WritePng(pictures + "/photo.png", photo);
  WriteJpeg(pictures + "/photo copy.jpg", photo, 95);
  // Wall time is measured around the whole run, so a picture that never stops loading fails the 60
  // second bound.
  const auto start = std::chrono::steady_clock::now();
  const TRun run = RunCli("--json --visual --no-cache " + Quote(pictures), Dir);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_LT(seconds, 60) << "bounded: each hostile picture stops at its limits";
  EXPECT_TRUE(TJsonChecker::Valid(run.Out)) << run.Out;
  // The group must start with photo.png; the next check looks for its copy after that point.
  const std::size_t group = run.Out.find("\"groups\": [{\"members\": [{\"path\": " + JsonString(pictures + "/photo.png"));
  EXPECT_NE(group, std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("}, {\"path\": " + JsonString(pictures + "/photo copy.jpg"), group), std::string::npos) << run.Out;
  // A second "{\"members\"" after the first one would be a second group, so npos means there is
  // exactly one.
  EXPECT_EQ(run.Out.find("{\"members\"", run.Out.find("{\"members\"") + 1), std::string::npos) << "one group only";
  for (const char* name : {"endless.eps", "huge.eps", "writer.eps", "broken.wmf", "scans.jpg", "cut1.jpg", "cut2.jpg"})
    EXPECT_NE(run.Err.find("WARNING :  Failed to load \"" + pictures + "/" + name + "\"\n"), std::string::npos)
        << name << " in\n" << run.Err;
  // The program ran the writing PostScript without creating the file.
  EXPECT_FALSE(fs::exists(Dir.File("written")));
}

TEST_F(CliSearch, SavedOptionsApplyAndAreNeverWritten) {
  const std::string home = Dir.File("saved");
  std::filesystem::create_directories(home);
  // Saved options: use the mask *.txt and skip subfolders. This leaves a.txt, b.txt and other.txt,
  // since the empty files do not match the mask and the subfolder is not searched.
  const std::string ini = "[OPTIONS]\nUseFile=1\nFileMask=*.txt\nSubFolders=0\n";
  WriteBytes(home + "/twinsifter.ini", ini);
  TRun run = RunCli("--json " + Quote(Root), Dir, home);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out.rfind("{\"files\": 3,", 0), 0U) << "a.txt, b.txt, other.txt: " << run.Out;
  // Options that leave nothing to compare give exit 1, with the message both in the JSON's "error"
  // and as a warning on stderr.
  run = RunCli("--json --mask '*' --exclude " + Quote(Root), Dir, home);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Out.find("\"error\": \"There is noting to compare\""), std::string::npos) << run.Out;
  EXPECT_NE(run.Err.find("WARNING :  There is noting to compare"), std::string::npos) << run.Err;
  // Options given on the command line must not be saved: the ini file is byte for byte what the
  // test wrote.
  EXPECT_EQ(ReadBytes(home + "/twinsifter.ini"), ini);
  // Only the ini and a "Cache" folder may be found in the home folder.
  for (const auto& entry : std::filesystem::directory_iterator(home)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "twinsifter.ini" || name == "Cache") << "no settings written beside: " << name;
  }
}

TEST_F(CliSearch, ASavedSessionLoadsBackToTheSameGroups) {
  const std::string session = Dir.File("results.tsn");
  const TRun saved = RunCli("--quiet --json --include-empty --save-session " + Quote(session) + " " + Quote(Root), Dir);
  ASSERT_EQ(saved.ExitCode, 0) << saved.Err;
  const TRun loaded = RunCli("--quiet --json --include-empty --load-session " + Quote(session), Dir);
  ASSERT_EQ(loaded.ExitCode, 0) << loaded.Err;
  // Only the part from "groups" on is compared, since what comes before it may differ between a
  // search and a loaded session.
  const auto groups = [](const std::string& json) { return json.substr(json.find("\"groups\"")); };
  EXPECT_EQ(groups(loaded.Out), groups(saved.Out));
  // A saved session starts with a fixed four-byte signature.
  EXPECT_EQ(ReadBytes(session).substr(0, 4), std::string("\x66\x60\x00\x01", 4));

  // A file that is not a session is refused with exit 1 and an error on stderr.
  const TRun wrong = RunCli("--load-session " + Quote(Root + "/a.txt"), Dir);
  EXPECT_EQ(wrong.ExitCode, 1);
  EXPECT_NE(wrong.Err.find("ERROR :  Wrong file format"), std::string::npos) << wrong.Err;
  // A session and a folder to search together are a usage error.
  const TRun both = RunCli("--load-session " + Quote(session) + " " + Quote(Root), Dir);
  EXPECT_EQ(both.ExitCode, 2);
}

TEST_F(CliSearch, ActionsTakeOnlyTheMarkedFiles) {
  namespace fs = std::filesystem;
  // a.txt is the older copy of b.txt and of "sub dir/line\nbreak \xE9.txt": the only one marked.
  TRun run = RunCli("--quiet --trash-marked " + Quote(Root), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_FALSE(fs::exists(Root + "/a.txt"));
  EXPECT_TRUE(fs::exists(Root + "/b.txt"));
  EXPECT_TRUE(fs::exists(Dir.File("xdg-data/Trash/files/a.txt"))) << "restorable from the trash";
  EXPECT_TRUE(fs::exists(Dir.File("xdg-data/Trash/info/a.txt.trashinfo")));

  // Moving: a clash is kept unless --overwrite says otherwise.
  const std::string target = Dir.File("kept");
  fs::create_directories(target);
  // A second pair of copies; c.txt is moved back 30 days, so it is the older one and is marked.
  WriteBytes(Root + "/c.txt", "newer");
  WriteBytes(Root + "/d.txt", "newer");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(Root + "/c.txt", old);
  // A file of the same name already waits in the target folder.
  WriteBytes(target + "/c.txt", "already there");
  run = RunCli("--quiet --move-marked " + Quote(target) + " " + Quote(Root), Dir);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  // Without --overwrite the clash leaves both the target and the marked file as they were, with a
  // warning.
  EXPECT_EQ(ReadBytes(target + "/c.txt"), "already there");
  EXPECT_TRUE(fs::exists(Root + "/c.txt"));
  EXPECT_NE(run.Err.find("WARNING :  File \"" + target + "/c.txt\" already exists!"), std::string::npos) << run.Err;
  run = RunCli("--quiet --overwrite --move-marked " + Quote(target) + " " + Quote(Root), Dir);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(ReadBytes(target + "/c.txt"), "newer");
  EXPECT_FALSE(fs::exists(Root + "/c.txt"));
  // With --overwrite the file that was replaced goes to the trash, not away for good.
  EXPECT_EQ(ReadBytes(Dir.File("xdg-data/Trash/files/c.txt")), "already there") << "what it replaced is in the trash";

  // For good: only with --delete-marked, and never the file a group keeps.
  WriteBytes(Root + "/e.txt", "twice");
  WriteBytes(Root + "/f.txt", "twice");
  // e.txt is the older of this pair, so it is the marked one and the only one deleted.
  fs::last_write_time(Root + "/e.txt", old);
  run = RunCli("--quiet --delete-marked " + Quote(Root), Dir);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_FALSE(fs::exists(Root + "/e.txt"));
  EXPECT_TRUE(fs::exists(Root + "/f.txt"));
  // Two actions at once, or a move to a folder that does not exist, are usage errors.
  EXPECT_EQ(RunCli("--trash-marked --delete-marked " + Quote(Root), Dir).ExitCode, 2);
  EXPECT_EQ(RunCli("--move-marked " + Quote(Dir.File("nowhere")) + " " + Quote(Root), Dir).ExitCode, 2);
}

// --keep chooses the one file of each group that stays, from every searched folder in the order
// given; every other file is marked, printed so and acted on.
TEST_F(CliSearch, KeepRulesChooseWhatEachGroupKeeps) {
  namespace fs = std::filesystem;
  const std::string second = Dir.File("second");
  fs::create_directories(second);
  // A fourth copy in a second folder: every rule must keep one of the four and mark the other
  // three.
  WriteBytes(second + "/z.txt", "same");
  struct TCase {
    const char* Rules;
    std::string Kept;
  };
  // shortest-path alone keeps b.txt, but adding oldest keeps a.txt: the two paths have the same
  // length, so the second rule decides between them.
  for (const TCase& c : {TCase{"oldest", "/tree/a.txt"}, TCase{"first-folder,newest", "/tree/b.txt"},
                         TCase{"shortest-path", "/tree/b.txt"}, TCase{"shortest-path,oldest", "/tree/a.txt"},
                         TCase{"longest-path", "/tree/sub dir/line?break \xE9.txt"}}) {
    const TRun run = RunCli("--quiet --keep " + std::string(c.Rules) + " " + Quote(Root) + " " + Quote(second), Dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    std::size_t kept = 0, marked = 0;
    // Advancing one character after each match counts every occurrence of the mark.
    for (std::size_t at = 0; (at = run.Out.find("  keep    ", at)) != std::string::npos; ++at) ++kept;
    for (std::size_t at = 0; (at = run.Out.find("  marked  ", at)) != std::string::npos; ++at) ++marked;
    EXPECT_EQ(kept, 1U) << c.Rules << "\n" << run.Out;
    EXPECT_EQ(marked, 3U) << c.Rules;
    // The kept path must come after the keep mark and before the end of that line, so it is the
    // file on the keep line.
    const std::size_t line = run.Out.find("  keep    ");
    EXPECT_NE(run.Out.find(c.Kept, line), std::string::npos) << c.Rules << "\n" << run.Out;
    EXPECT_LT(run.Out.find(c.Kept, line), run.Out.find('\n', line)) << c.Rules << "\n" << run.Out;
  }
  const TRun wrong = RunCli("--keep latest " + Quote(Root), Dir);
  EXPECT_EQ(wrong.ExitCode, 2);
  EXPECT_NE(wrong.Err.find("unknown keep rule \"latest\""), std::string::npos) << wrong.Err;

  // The marks are what the actions take: only the kept file stays.
  const TRun trash = RunCli("--quiet --keep newest,longest-path --trash-marked " + Quote(Root) + " " + Quote(second), Dir);
  ASSERT_EQ(trash.ExitCode, 0) << trash.Err;
  int left = 0;
  for (const std::string& path : {Root + "/a.txt", Root + "/b.txt", Root + "/sub dir/line\nbreak \xE9.txt", second + "/z.txt"})
    left += fs::exists(path) ? 1 : 0;
  EXPECT_EQ(left, 1);
  EXPECT_FALSE(fs::exists(Root + "/a.txt")) << "the oldest copy cannot be the newest";
}

// --reference folders are searched, shown as "ref", never marked and never acted on; a group only
// of their files is not shown.
TEST_F(CliSearch, ReferenceFoldersAreSearchedButNeverTouched) {
  namespace fs = std::filesystem;
  const std::string originals = Dir.File("originals");
  fs::create_directories(originals);
  // A fifth copy of "same" in the reference folder, plus a pair that exists only there.
  WriteBytes(originals + "/a-original.txt", "same");
  WriteBytes(originals + "/o1.txt", "only here");
  WriteBytes(originals + "/o2.txt", "only here");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 800);
  // Moved back 800 days, so it is the oldest of all copies.
  fs::last_write_time(originals + "/a-original.txt", old);  // the oldest: the automatic marks would take it
  TRun run = RunCli("--json --reference " + Quote(originals) + " " + Quote(Root), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // The pair found only among the reference files forms no group in the output.
  EXPECT_EQ(run.Out.find("o1.txt"), std::string::npos) << "a group of reference files only";
  EXPECT_NE(run.Out.find("a-original.txt\", \"size\": 4, \"time\": "), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"marked\": false, \"reference\": true}"), std::string::npos) << run.Out;
  // Although the rule says newest, the reference copy stays and every copy in the searched folder
  // that the test checks is deleted.
  run = RunCli("--quiet --keep newest --delete-marked --reference " + Quote(originals) + " " + Quote(Root), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("  ref     "), std::string::npos) << run.Out;
  EXPECT_TRUE(fs::exists(originals + "/a-original.txt")) << "the reference copy is the one kept";
  EXPECT_FALSE(fs::exists(Root + "/b.txt"));
  EXPECT_FALSE(fs::exists(Root + "/a.txt"));
  EXPECT_TRUE(fs::exists(originals + "/o1.txt"));
  // A reference folder that does not exist is a usage error.
  EXPECT_EQ(RunCli("--reference " + Quote(Dir.File("nowhere")) + " " + Quote(Root), Dir).ExitCode, 2);
}

// The formats other tools read: CSV as Python's csv module reads it back (names with commas,
// quotes, line breaks and bytes that are no UTF-8 included), and fdupes' layout.
TEST_F(CliSearch, CsvAndFdupesFormatsAreReadBack) {
  // A fourth copy whose name holds a comma and double quotes, which CSV must quote.
  WriteBytes(Root + "/with, \"quotes\".txt", "same");
  TRun run = RunCli("--quiet --format csv " + Quote(Root), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::string csv = Dir.File("out.csv"), reader = Dir.File("read.py");
  WriteBytes(csv, run.Out);
  // Python reads the CSV with surrogateescape so that the byte that is not UTF-8 comes back
  // unchanged. For each row it prints the field count, the group, the path as hex, the size, the
  // kind, the mark and the reference flag.
  WriteBytes(reader,
             "import csv, sys\n"
             "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape')))\n"
             "print(','.join(rows[0]))\n"
             "for r in rows[1:]:\n"
             "    print(len(r), r[0], r[1].encode('utf-8', 'surrogateescape').hex(), r[2], r[4], r[8], r[9])\n");
  std::FILE* pipe = ::popen(("python3 " + Quote(reader) + " " + Quote(csv)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string parsed;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) parsed.append(buffer, n);
  // A non-zero status means Python failed to read the CSV; its output is shown.
  ASSERT_EQ(::pclose(pipe), 0) << parsed;
  auto hex = [](const std::string& text) {
    std::string out;
    char digits[3];
    for (const unsigned char c : text) {
      // Each byte becomes two lowercase hex digits; the buffer has room for them and the NUL.
      std::snprintf(digits, sizeof digits, "%02x", c);
      out += digits;
    }
    return out;
  };
  const std::string expected = "group,path,size,time,kind,width,height,score,marked,reference\n"
                               "10 1 " + hex(Root + "/b.txt") + " 4 plain 0 0\n"
                               "10 1 " + hex(Root + "/a.txt") + " 4 plain 1 0\n"
                               "10 1 " + hex(Root + "/with, \"quotes\".txt") + " 4 plain 0 0\n"
                               "10 1 " + hex(Root + "/sub dir/line\nbreak \xE9.txt") + " 4 plain 0 0\n";
  EXPECT_EQ(parsed, expected) << run.Out;

  const std::string clean = Dir.File("clean");
  std::filesystem::create_directories(clean);
  for (const char* name : {"x1", "x2", "x3"}) WriteBytes(clean + "/" + name, "x");
  for (const char* name : {"y1", "y2"}) WriteBytes(clean + "/" + name, "yy");
  run = RunCli("--quiet --format fdupes " + Quote(clean), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // fdupes layout: one path per line for each group, and an empty line after each group.
  EXPECT_EQ(run.Out, clean + "/x2\n" + clean + "/x1\n" + clean + "/x3\n\n" + clean + "/y2\n" + clean + "/y1\n\n");
  // An unknown format is a usage error; json is the same output as --json.
  EXPECT_EQ(RunCli("--format xml " + Quote(clean), Dir).ExitCode, 2);
  EXPECT_EQ(RunCli("--quiet --format json " + Quote(clean), Dir).Out, RunCli("--quiet --json " + Quote(clean), Dir).Out);
}

// --link-marked replaces each marked file by a link to the copy its group keeps.
TEST_F(CliSearch, MarkedFilesAreReplacedByLinks) {
  namespace fs = std::filesystem;
  // A dry run prints each planned link with the file that stays, and leaves a.txt a regular file.
  TRun run = RunCli("--quiet --dry-run --link-marked symbolic " + Quote(Root), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("  symbolic link  " + Root + "/a.txt  (stays: " + Root + "/b.txt)"), std::string::npos) << run.Out;
  EXPECT_FALSE(fs::is_symlink(Root + "/a.txt"));
  run = RunCli("--link-marked symbolic " + Quote(Root), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // The link points at the kept copy by its full path.
  EXPECT_EQ(fs::read_symlink(Root + "/a.txt"), fs::path(Root + "/b.txt"));
  EXPECT_NE(run.Err.find("1 of 1 marked files replaced by a symbolic link to their copy"), std::string::npos) << run.Err;
  // Only the known link kinds are accepted, and linking cannot be combined with another action.
  EXPECT_EQ(RunCli("--link-marked soft " + Quote(Root), Dir).ExitCode, 2);
  EXPECT_EQ(RunCli("--link-marked hard --trash-marked " + Quote(Root), Dir).ExitCode, 2);
}

// --dry-run prints what an action would do and does nothing; the action, run later from a
// saved session, still refuses a file whose copy changed since.
TEST_F(CliSearch, ADryRunShowsThePlanAndTheActionChecksAgain) {
  namespace fs = std::filesystem;
  const std::string keeper = Root + "/b.txt";
  TRun run = RunCli("--quiet --dry-run --delete-marked " + Quote(Root), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // The plan lists each action with the file that stays, after a line giving the totals.
  const std::string plan = "Plan: 1 of 1 files, 4 bytes; each is checked again when it is acted on\n"
                           "  delete  " + Root + "/a.txt  (stays: " + keeper + ")\n";
  EXPECT_EQ(run.Out.substr(run.Out.find("Plan:")), plan);
  EXPECT_TRUE(fs::exists(Root + "/a.txt"));
  run = RunCli("--quiet --json --dry-run --move-marked " + Quote(Dir.Path()) + " " + Quote(Root), Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // In JSON the plan is an array at the end of the object, with the move's target inside the given
  // folder.
  EXPECT_NE(run.Out.find("], \"plan\": [{\"action\": \"move\", \"path\": \"" + Root + "/a.txt\", \"target\": \"" +
                         Dir.File("a.txt") + "\", \"keeper\": \"" + keeper + "\"}]}\n"),
            std::string::npos)
      << run.Out;
  EXPECT_TRUE(fs::exists(Root + "/a.txt"));
  EXPECT_FALSE(fs::exists(Dir.File("a.txt")));
  // --dry-run without an action is a usage error.
  EXPECT_EQ(RunCli("--dry-run " + Quote(Root), Dir).ExitCode, 2) << "a dry run of no action";

  const std::string session = Dir.File("r.tsn");
  ASSERT_EQ(RunCli("--quiet --save-session " + Quote(session) + " " + Quote(Root), Dir).ExitCode, 0);
  // After the session is saved, the keeper changes and the other copy is removed, so a.txt becomes
  // the only copy of its content.
  WriteBytes(keeper, "edited since");
  fs::remove(Root + "/sub dir/line\nbreak \xE9.txt");
  run = RunCli("--quiet --load-session " + Quote(session) + " --delete-marked", Dir);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(ReadBytes(Root + "/a.txt"), "same") << "its only copy now";
  // The deletion checks again: a.txt is kept, this single warning is all of stderr, and the exit
  // code is 1.
  EXPECT_EQ(run.Err, "WARNING :  File \"" + Root + "/a.txt\" is kept: its copy \"" + keeper +
                         "\" changed since the search\n");
}

// Ctrl+C while the marked files are being deleted stops between two files.
TEST(CliActions, CtrlCStopsTheDeletions) {
  namespace fs = std::filesystem;
  TTempDir dir;
  const std::string root = dir.File("tree");
  // 3000 pairs, each with its own content (4096 'a's followed by the index), so each pair is a
  // group; the copies in old/ are moved back 30 days so they are the marked ones.
  constexpr int Pairs = 3000;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  for (int i = 0; i < Pairs; ++i) {
    const std::string name = std::to_string(i);
    fs::create_directories(root + "/old");
    fs::create_directories(root + "/new");
    WriteBytes(root + "/old/" + name, std::string(4096, 'a') + name);
    WriteBytes(root + "/new/" + name, std::string(4096, 'a') + name);
    fs::last_write_time(root + "/old/" + name, old);
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  // In the child, stdout goes to the pipe and stderr to a file, and the environment changes reach
  // only the program that execl starts; _exit(127) ends the child if execl fails.
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int err = ::open(dir.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::setenv("TWINSIFTER_HOME", dir.File("home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.File("xdg-data").c_str(), 1);
    ::execl(TWINSIFTER_CLI, TWINSIFTER_CLI, "--delete-marked", root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The groups are printed whole before the first file goes: Ctrl+C comes right after them.
  std::string printed;
  char buffer[65536];
  const std::string last = "Group " + std::to_string(Pairs) + ":";
  // Reads until the last group's header is in, the data ends with a line feed and at least three
  // line feeds follow the header (header and two members), so the whole last group is printed. End
  // of stream or an error also ends the loop.
  while (printed.find(last) == std::string::npos || printed.back() != '\n' ||
         std::count(printed.begin() + static_cast<long>(printed.find(last)), printed.end(), '\n') < 3) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(child, SIGINT);
  // The pipe is drained until the child closes it, so the child never blocks on a full pipe while
  // it shuts down.
  while (::read(out[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The program must catch SIGINT and exit on its own, with code 1, not be ended by the signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  int left = 0;
  for (int i = 0; i < Pairs; ++i) left += fs::exists(root + "/old/" + std::to_string(i)) ? 1 : 0;
  EXPECT_GT(left, 0) << "every file was deleted";
  const std::string err = ReadBytes(dir.File("stderr.txt"));
  // Either the program deleted some files and reports exactly how many were left, or it stopped
  // before the first file and all 3000 remain.
  const bool stopped = err.find(" marked files deleted; stopped, " + std::to_string(left) + " not done") !=
                           std::string::npos ||
                       (left == Pairs && err.find("Stopped before acting on the marked files") != std::string::npos);
  // Only the end of a long stderr is shown.
  EXPECT_TRUE(stopped) << err.substr(err.size() > 400 ? err.size() - 400 : 0);
}

namespace {

// Half a turn: pixel (x, y) goes to (W-1-x, H-1-y), so in a 120 by 80 picture (0, 0) lands at
// (119, 79). Only the first three channels are copied.
TTestImage HalfTurned(const TTestImage& picture) {
  TTestImage turned(picture.Width, picture.Height);
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x) {
      const std::uint8_t* p = picture.At(x, y);
      turned.Set(picture.Width - 1 - x, picture.Height - 1 - y, p[0], p[1], p[2]);
    }
  return turned;
}

}  // namespace

// A picture group's members from the second on carry their score against the first member and
// the orientation that matched, in the text and in the JSON; the first member carries none.
TEST(CliSearchPictures, MembersShowTheirScoreAgainstTheFirst) {
  TTempDir dir;
  const std::string pictures = dir.File("pictures");
  std::filesystem::create_directories(pictures);
  const TTestImage photo = PhotoLikeImage(120, 80);
  const TTestImage turned = HalfTurned(photo);
  WritePng(pictures + "/a.png", photo);
  WritePng(pictures + "/b.png", turned);
  TRun run = RunCli("--json --visual --variants r180 " + Quote(pictures), dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_TRUE(TJsonChecker::Valid(run.Out)) << run.Out;
  // Captures the file's letter, its mark and the optional score with two decimals and the
  // orientation that follows it.
  const std::regex member(R"re(\{"path": "[^"]*/([ab])\.png"[^}]*"marked": (true|false), "reference": false(, "score": (\d+\.\d\d), "orientation": "(\w+)")?\})re");
  std::vector<std::string> found;
  for (auto at = std::sregex_iterator(run.Out.begin(), run.Out.end(), member); at != std::sregex_iterator(); ++at)
    found.push_back((*at)[1].str() + " " + (*at)[4].str() + " " + (*at)[5].str());
  ASSERT_EQ(found.size(), 2U) << run.Out;
  // The first member's entry ends in two spaces: no score and no orientation.
  EXPECT_EQ(found[0].substr(1), "  ") << "the first member is what the others are scored against";
  EXPECT_EQ(found[1].substr(found[1].size() - 5), " r180") << run.Out;
  // The score starts after the letter and a space; a picture turned half round must score above
  // 98.
  EXPECT_GT(std::stod(found[1].substr(2)), 98.0) << run.Out;
  run = RunCli("--quiet --visual --variants r180 " + Quote(pictures), dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // The text output shows size, score and orientation before the path.
  EXPECT_TRUE(std::regex_search(run.Out, std::regex(R"(120 x 80  score \d+\.\d\d r180  /\S*/[ab]\.png\n)"))) << run.Out;
}

TEST(CliCompare, TellsWhetherASearchWouldGroupTwoPictures) {
  TTempDir dir;
  const TTestImage photo = PhotoLikeImage(120, 80);
  const TTestImage turned = HalfTurned(photo);
  WritePng(dir.File("photo.png"), photo);
  WritePng(dir.File("turned.png"), turned);
  const std::string pair = Quote(dir.File("turned.png")) + " " + Quote(dir.File("photo.png"));
  TRun run = RunCli("compare " + pair, dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // By default the turned picture is not compared turned, and at tolerance 0 the threshold of 98
  // is not reached.
  EXPECT_NE(run.Out.find("threshold             98 (tolerance 0)\ndecision              different\n"), std::string::npos)
      << run.Out;
  // With r180 and tolerance 3 the threshold is 90, and the turned match is found and named.
  run = RunCli("compare --variants r180 --tolerance 3 " + pair, dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("(the second picture turned 180 degrees)"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("threshold             90 (tolerance 3)\ndecision              duplicates\n"), std::string::npos)
      << run.Out;
  // Only one picture, or a tolerance of 11, is a usage error.
  EXPECT_EQ(RunCli("compare " + Quote(dir.File("photo.png")), dir).ExitCode, 2);
  EXPECT_EQ(RunCli("compare --tolerance 11 " + pair, dir).ExitCode, 2);
  run = RunCli("compare " + Quote(dir.File("missing.png")) + " " + Quote(dir.File("photo.png")), dir);
  EXPECT_EQ(run.ExitCode, 1);
  // A missing picture gives exit 1 and only this message on stderr.
  EXPECT_EQ(run.Err, "File \"" + dir.File("missing.png") + "\" not found\n");
}
