// The main window and its results view, driven as a user would: folders, a search, the groups,
// the marks, moving and deleting, sessions, and the layout kept across starts. Message boxes
// and dialogs are answered through the dialogs' seam.
#include <sys/stat.h>
#include <utime.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "uDialogs.h"
#include "uFolds.h"
#include "uFrame.h"
#include "uFrames.h"
#include "uMain.h"
#include "uPreview.h"
#include "uSkins.h"
#include "xAssert.h"
#include "xLog.h"
#include "xReport.h"
#include "xStorage.h"
#include "xTestFiles.h"
#include "xUiTestEnv.h"

namespace fs = std::filesystem;

namespace {

// What the boxes and dialogs were asked, and what they answer.
struct TAnswers {
  std::vector<std::pair<std::string, std::string>> Boxes;  // caption, text
  TBoxAnswer Reply = TBoxAnswer::Yes;
  std::optional<std::string> Folder;
  std::optional<std::string> File;
  std::vector<TFileDialogRequest> FileRequests;

  TAnswers() {
    TDialogAnswerer answerer;
    answerer.Box = [this](const std::string& caption, const std::string& text, TBoxButtons buttons) {
      Boxes.emplace_back(caption, text);
      return buttons == TBoxButtons::Ok ? TBoxAnswer::Ok : Reply;
    };
    answerer.Folder = [this](const std::string&, bool) { return Folder; };
    answerer.File = [this](const TFileDialogRequest& request) {
      FileRequests.push_back(request);
      return File;
    };
    Previous = SetDialogAnswerer(answerer);
  }
  ~TAnswers() { SetDialogAnswerer(Previous); }
  // Declared after the constructor but still constructed before the constructor body runs, so the
  // assignment from SetDialogAnswerer there lands in a live object.
  TDialogAnswerer Previous;
};

// Sets a file's modification time `days` days before a fixed moment.
void SetAge(const std::string& path, int days) {
  // The time_t cast before multiplying keeps the product in time_t width rather than int. Example:
  // days = 3 gives 1700000000 - 259200 = 1699740800 seconds. A larger day count gives an older
  // file, which is how the tests decide which copy is older.
  const time_t when = 1700000000 - static_cast<time_t>(days) * 86400;
  // Access and modification times are both set to the same value.
  utimbuf times{when, when};
  ::utime(path.c_str(), &times);
}

// A session file with the given groups: (path, is picture, width, height) per member.
struct TEntry {
  // The path written into the session; the file must already exist, because WriteSession takes its
  // time and size from it.
  std::string Path;
  // Only when this is true are Width and Height written after the path.
  bool Picture = false;
  int Width = 0, Height = 0;
};
// Each call writes a whole session: a leading 32-bit value, the group count, then for each member
// its packed time, size, path length, path bytes, one picture byte and, for pictures, width and
// height. Time and size are read from the file at the moment of writing, so ages must be set
// before this is called.
void WriteSession(const std::string& file, const std::vector<std::vector<TEntry>>& groups) {
  std::ofstream out(file, std::ios::binary);
  // Writes the raw in-memory bytes of value, so the host byte order and the widths forced by the
  // casts below define the layout.
  const auto put = [&](auto value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
  // A fixed leading value, written as-is at the start of every session.
  put(std::uint32_t{0x01006066});
  put(static_cast<std::int32_t>(groups.size()));
  for (const auto& group : groups) {
    put(static_cast<std::int32_t>(group.size()));
    for (const TEntry& entry : group) {
      // Zero-initialised, so if stat fails the record holds size 0 and the packed form of a zero
      // time.
      struct stat info {};
      ::stat(entry.Path.c_str(), &info);
      put(PackFileTime(info.st_mtime));
      put(static_cast<std::int64_t>(info.st_size));
      put(static_cast<std::int32_t>(entry.Path.size()));
      out.write(entry.Path.data(), static_cast<std::streamsize>(entry.Path.size()));
      // A single byte, 1 for a picture and 0 otherwise.
      put(static_cast<std::uint8_t>(entry.Picture ? 1 : 0));
      if (entry.Picture) {
        put(static_cast<std::int32_t>(entry.Width));
        put(static_cast<std::int32_t>(entry.Height));
      }
    }
  }
}

}  // namespace

// A QtTest fixture in which each private slot is one test. init and cleanup run around every slot,
// so each test starts with empty temporary folders, new settings and a new window.
class TMainFormTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TTempDir> Home, Tree;
  // Close releases Form before Store, the reverse of the order Open creates them in, because the
  // form is built over this storage.
  std::unique_ptr<TStorage> Store;
  std::unique_ptr<TMainForm> Form;

  // Returns the full path under Tree. Missing parent folders are created first, so a relative name
  // such as "0/a" works. An age of 0 puts the file exactly at SetAge's fixed moment.
  std::string Make(const std::string& relative, const std::string& content, int age = 0) {
    const std::string path = Tree->File(relative);
    fs::create_directories(fs::path(path).parent_path());
    WriteBytes(path, content);
    SetAge(path, age);
    return path;
  }

  // A new storage over Home reads whatever a previous Close left there, which is how the
  // persistence tests reopen the window. UpdateActions runs last so that the enabled states hold
  // before the first check.
  void Open() {
    Store = std::make_unique<TStorage>(Home->Path() + "/", TInfo());
    Form = std::make_unique<TMainForm>(*Store);
    // Parallel preparation is switched off before the form is shown or used.
    Form->Engine->SetParallelPreparation(false);
    Form->show();
    Form->UpdateActions();
  }
  void Close() {
    Form.reset();
    Store.reset();
  }

  // Texts of column 0 as displayed, in display order. They carry a leading space, hence expected
  // values such as " a.txt".
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int i = 0; i < Form->sFileList->topLevelItemCount(); ++i)
      rows.push_back(Form->sFileList->topLevelItem(i)->text(0).toStdString());
    return rows;
  }
  // Check state of each row, in display order.
  std::vector<bool> Checks() const {
    std::vector<bool> checks;
    for (int i = 0; i < Form->sFileList->topLevelItemCount(); ++i)
      checks.push_back(Form->sFileList->topLevelItem(i)->checkState(0) == Qt::Checked);
    return checks;
  }
  // The rows on show by file name: whether each is checked.
  std::map<std::string, bool> Marked() const {
    // Keyed by the trimmed name, so comparisons do not depend on the sort order. Rows with equal
    // names would collapse into one entry.
    std::map<std::string, bool> marks;
    for (int i = 0; i < Form->sFileList->topLevelItemCount(); ++i)
      marks[Form->sFileList->topLevelItem(i)->text(0).trimmed().toStdString()] =
          Form->sFileList->topLevelItem(i)->checkState(0) == Qt::Checked;
    return marks;
  }
  // Sets the state on every row whose trimmed name matches. A name that is not shown changes
  // nothing.
  void Check(const std::string& name, bool checked) {
    for (int i = 0; i < Form->sFileList->topLevelItemCount(); ++i)
      if (Form->sFileList->topLevelItem(i)->text(0).trimmed().toStdString() == name)
        Form->sFileList->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  }
  // Groups "<g>/a", "<g>/b", "<g>/c" of equal content, a the newest and c the oldest, loaded.
  void LoadTriples(int count, TAnswers& answers) {
    // Example: count = 2 makes 0/a, 0/b, 0/c with content "group0" and 1/a, 1/b, 1/c with
    // "group1". Each file is 6 bytes, with ages 1, 2, 3, so a is the newest and c the oldest.
    std::vector<std::vector<TEntry>> groups;
    for (int g = 0; g < count; ++g) {
      const std::string content = "group" + std::to_string(g);
      groups.push_back({{Make(std::to_string(g) + "/a", content, 1)},
                        {Make(std::to_string(g) + "/b", content, 2)},
                        {Make(std::to_string(g) + "/c", content, 3)}});
    }
    // Always the same file name, so a second call replaces the earlier session.
    WriteSession(Home->File("s.tsn"), groups);
    Load(Home->File("s.tsn"), answers);
  }
  // The File answer is set before Open is triggered, so the open dialog returns this session.
  void Load(const std::string& session, TAnswers& answers) {
    answers.File = session;
    Form->Trigger(Form->actOpen);
  }
  // A session of `count` groups, each the pair "<g>a" and "<g>b" (g from 0), loaded.
  void LoadPairs(int count, TAnswers& answers) {
    // Group g holds the files "<g>a" and "<g>b", both containing the text of g, so they match each
    // other and no other group.
    std::vector<std::vector<TEntry>> groups;
    for (int g = 0; g < count; ++g)
      groups.push_back({{Make(std::to_string(g) + "a", std::to_string(g))}, {Make(std::to_string(g) + "b", std::to_string(g))}});
    WriteSession(Home->File("s.tsn"), groups);
    Load(Home->File("s.tsn"), answers);
  }
  // One group of `files` copies, every other one older (and so marked).
  std::vector<TEntry> LargeGroup(int files) {
    std::vector<TEntry> group;
    // Ages alternate with i % 2: even i has age 1 and odd i has age 2. With 40 files, 20 are
    // older.
    for (int i = 0; i < files; ++i) group.push_back({Make("large/" + std::to_string(i), "same", 1 + i % 2)});
    return group;
  }
  // Runs `act` once, the first time the fill of a large group has reached `percent`.
  void DuringTheFill(int percent, std::function<void()> act) {
    // The connection is made against this test object and the gauge. done is captured mutable, so
    // act runs only once even as the gauge keeps moving.
    connect(Form->sGauge, &QProgressBar::valueChanged, this, [this, percent, act = std::move(act), done = false](int value) mutable {
      // Values reported while Filling is false are ignored, such as the progress of loading the
      // session itself, and so are values below percent.
      if (done || !Form->Filling || value < percent) return;
      done = true;
      act();
    });
  }
  // The folders the settings file holds now, read beside the running window.
  std::vector<std::string> SavedFolders() const {
    // A separate storage over the same folder, opened read-only, shows what has reached the
    // settings file rather than what the window holds.
    TStorage reader(Home->Path() + "/", TInfo());
    reader.SetReadOnly(true);
    reader.OpenSection("FOLDERS", false);
    std::vector<std::string> folders;
    // Reads Count, then the keys F_0 to F_(Count-1). A missing Count gives 0 and so an empty list.
    for (int i = 0; i < reader.ReadInteger("Count", 0); ++i) folders.push_back(reader.ReadString("F_" + std::to_string(i), ""));
    reader.CloseSection();
    return folders;
  }

private slots:
  // Fresh folders on every test, then a new window over empty settings.
  void init() {
    Home = std::make_unique<TTempDir>();
    Tree = std::make_unique<TTempDir>();
    Open();
  }
  // The window and the storage go before the folders they point into are removed.
  void cleanup() {
    Close();
    Tree.reset();
    Home.reset();
  }

  // The table shows the unit switching once a value reaches 1000 of the current unit, in steps of
  // 1024. 1000 bytes is 0.977 KB. 1023487 bytes is 999.499 KB and stays in KB. 1048575 bytes is
  // 1023.999 KB, so it moves to MB and rounds to "1 MB". Trailing zeros are dropped ("1 KB"), and
  // GB is the largest unit ("1024 GB").
  void FormatSizeTable() {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 Bytes"},         {999, "999 Bytes"},           {1000, "0.977 KB"},        {1024, "1 KB"},
        {1536, "1.5 KB"},       {5000000, "4.768 MB"},        {1073741824, "1 GB"},      {1099511627776, "1024 GB"},
        {1048575, "1 MB"},      {3221225472, "3 GB"},         {1023487, "999.499 KB"}};
    // FormatSize returns std::string, so each expected C string is wrapped before comparing.
    for (const auto& [bytes, text] : cases) QCOMPARE(FormatSize(bytes), std::string(text));
  }

  // Start is checked for each condition in turn: no folder, a disabled folder, and a sample file
  // that is missing or present.
  void StartNeedsAnEnabledFolderAndAnExistingSample() {
    TAnswers answers;
    QVERIFY(!Form->actExecute->isEnabled());
    QVERIFY(!Form->actStop->isEnabled());
    QVERIFY(!Form->actSave->isEnabled());
    QVERIFY(Form->actOpen->isEnabled());
    Form->Trigger(Form->actExecute);  // disabled: nothing runs, nothing is asked
    QVERIFY(answers.Boxes.empty());
    // AddFolder goes straight to the engine, so UpdateActions has to run before the action states
    // reflect it.
    Form->Engine->AddFolder(Tree->Path());
    Form->UpdateActions();
    QVERIFY(Form->actExecute->isEnabled());
    QVERIFY(Form->actClearFolder->isEnabled());
    Form->Engine->SetFolderEnabled(0, false);
    Form->UpdateActions();
    QVERIFY(!Form->actExecute->isEnabled());
    QVERIFY(Form->actClearFolder->isEnabled());  // the list is not empty
    Form->Engine->SetFolderEnabled(0, true);
    // With UseSample set, the sample file must exist: a missing path disables Start even though
    // the folder is enabled.
    Form->Engine->Spec().Options.UseSample = true;
    Form->Engine->Spec().Options.SampleFile = Tree->File("missing.png");
    Form->UpdateActions();
    QVERIFY(!Form->actExecute->isEnabled());
    Form->Engine->Spec().Options.SampleFile = Make("sample.txt", "x");
    Form->UpdateActions();
    QVERIFY(Form->actExecute->isEnabled());
  }

  // Each row gives a group count and the text of the one information box. Zero groups have their
  // own message.
  void SearchesReportTheirGroups_data() {
    QTest::addColumn<int>("groups");
    QTest::addColumn<QString>("box");
    QTest::newRow("none") << 0 << "No duplicates found!";
    QTest::newRow("one") << 1 << "1 duplicate groups found!";
    QTest::newRow("three") << 3 << "3 duplicate groups found!";
  }
  void SearchesReportTheirGroups() {
    QFETCH(int, groups);
    QFETCH(QString, box);
    TAnswers answers;
    TLogCapture log;
    // Group g is a/g with age 2 and b/g with age 1, both containing "content g". For g below 10
    // that is 9 bytes, hence " 9 Bytes" below, and the older a/g is the marked copy.
    for (int g = 0; g < groups; ++g) {
      Make(std::string("a/").append(std::to_string(g)), std::string("content ").append(std::to_string(g)), 2);
      Make(std::string("b/").append(std::to_string(g)), std::string("content ").append(std::to_string(g)), 1);
    }
    // Two files of unique content, so they form no group.
    Make("single", "unique");
    Make("other", "different");
    Form->Engine->AddFolder(Tree->Path());
    Form->UpdateActions();
    std::vector<int> gauge;
    bool searchingSeen = false;
    // The callback wraps OnStatus so the window still shows each status. While the search runs it
    // records whether the window was in its searching state: Start and Settings disabled, Stop
    // enabled, the gauge visible.
    Form->Engine->SetOnStatus([&](const std::string& text) {
      searchingSeen = searchingSeen || (Form->Searching && !Form->actExecute->isEnabled() && Form->actStop->isEnabled() &&
                                        !Form->actSettings->isEnabled() && Form->sGauge->isVisible());
      Form->OnStatus(text);
    });
    // Trigger returns only after the search has ended, which the checks below rely on.
    Form->Trigger(Form->actExecute);
    QVERIFY(searchingSeen);
    QVERIFY(!Form->Searching);
    QVERIFY(!Form->sGauge->isVisible());
    QVERIFY(Form->actExecute->isEnabled());
    QVERIFY(!Form->actStop->isEnabled());
    // The status text starts with a space and says "duplicates groups", while the box says
    // "duplicate groups".
    QCOMPARE(Form->sStatusText->text(), QStringLiteral(" %1 duplicates groups found").arg(groups));
    const auto lines = log.Lines();
    QVERIFY(!lines.empty());
    QCOMPARE(lines.back().Text, std::to_string(groups) + " duplicates groups found");
    QCOMPARE(lines.back().Level, llInfo);
    QCOMPARE(answers.Boxes.size(), std::size_t{1});
    QCOMPARE(answers.Boxes[0].first, std::string("Information"));
    QCOMPARE(QString::fromStdString(answers.Boxes[0].second), box);
    QCOMPARE(Form->sTabControl->count(), groups);
    // The tab bar is visible only when there is more than one group.
    QCOMPARE(Form->sTabControl->isVisible(), groups > 1);
    // Tab labels count from one and are padded with spaces: index 1 shows " 2 ".
    if (groups > 1) QCOMPARE(Form->sTabControl->tabText(1), QStringLiteral(" 2 "));
    QCOMPARE(Form->sFileList->topLevelItemCount(), groups > 0 ? 2 : 0);
    if (groups > 0) {
      // Sorted by size, smallest first; the older copy is marked.
      QCOMPARE(Rows(), (std::vector<std::string>{" 0", " 0"}));
      QCOMPARE(Form->sFileList->topLevelItem(0)->text(1), QStringLiteral(" 9 Bytes"));
      const std::vector<bool> checks = Checks();
      QCOMPARE(std::count(checks.begin(), checks.end(), true), 1);
      QVERIFY(Form->actFilesRecycle->isEnabled());
      QVERIFY(Form->actSave->isEnabled());
    }
  }

  void StopEndsTheSearchWithoutABox() {
    TAnswers answers;
    TLogCapture log;
    // 100 'x' followed by i % 20 gives 20 distinct contents, each held by two files, so the search
    // has comparing to do before Stop.
    for (int i = 0; i < 40; ++i) Make(std::string("f").append(std::to_string(i)), std::string(100, 'x') + std::to_string(i % 20));
    Form->Engine->AddFolder(Tree->Path());
    Form->UpdateActions();
    Form->Engine->SetOnStatus([&](const std::string& text) {
      Form->OnStatus(text);
      // rfind with position 0 matches only a prefix, so Stop is pressed on the first status that
      // begins with "Comparing".
      if (text.rfind("Comparing", 0) == 0) Form->Trigger(Form->actStop);  // the user presses Stop
    });
    Form->Trigger(Form->actExecute);
    QVERIFY(answers.Boxes.empty());
    const auto lines = log.Lines();
    const auto warning = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.Level == llWarning; });
    QVERIFY(warning != lines.end());
    QCOMPARE(warning->Text, std::string("Comparison aborted"));
    // Even the aborted search ends by logging its group count, but shows no box.
    QVERIFY(lines.back().Text.find(" duplicates groups found") != std::string::npos);
    QVERIFY(!Form->Engine->IsRunning());
    QVERIFY(Form->actExecute->isEnabled());
  }

  // Session order is big, small, mid; the sort decides what is shown.
  void SortingFlipsOnEveryClickAndUsesWholeSizes() {
    TAnswers answers;
    // Sparse files: sizes of 3 GB and 1 KB cost nothing on disk.
    const std::string big = Tree->File("big.bin"), small = Tree->File("Small.bin"), mid = Tree->File("mid.bin");
    // An empty file extended with resize_file reaches the stated size.
    for (const auto& [path, size] : {std::pair{big, 3221225472LL}, {small, 1024LL}, {mid, 5000000LL}}) {
      WriteBytes(path, "");
      fs::resize_file(path, static_cast<std::uintmax_t>(size));
    }
    // The session makes all three one group even though their sizes differ.
    WriteSession(Home->File("s.tsn"), {{{big}, {small}, {mid}}});
    Load(Home->File("s.tsn"), answers);
    // Ascending by size: 1 KB, then 5000000 bytes, then 3 GB.
    QCOMPARE(Rows(), (std::vector<std::string>{" Small.bin", " mid.bin", " big.bin"}));
    // 3221225472 is 3 × 1073741824, a size beyond the 32-bit range, shown as " 3 GB".
    QCOMPARE(Form->sFileList->topLevelItem(2)->text(1), QStringLiteral(" 3 GB"));
    // The header signal is emitted directly, as a click would. The Size column is already sorted
    // ascending, so the click flips it.
    Form->sFileList->header()->sectionClicked(1);  // "  Size ": descending
    QCOMPARE(Rows(), (std::vector<std::string>{" big.bin", " mid.bin", " Small.bin"}));
    // The uppercase "S" sorts before the lowercase names.
    Form->sFileList->header()->sectionClicked(0);  // "  File ": the direction flips again
    QCOMPARE(Rows(), (std::vector<std::string>{" Small.bin", " big.bin", " mid.bin"}));  // case matters
    Form->sFileList->header()->sectionClicked(0);
    // A second click on the same column flips it again, to descending.
    QCOMPARE(Rows(), (std::vector<std::string>{" mid.bin", " big.bin", " Small.bin"}));
    QVERIFY(answers.Boxes.empty());  // loading reports nothing
  }

  void AutomaticMarksByQualityAndAge_data() {
    QTest::addColumn<bool>("quality");
    QTest::addColumn<bool>("older");
    QTest::addColumn<QString>("expected");  // plain old, plain new, picture small, picture large
    // The expected string lists the marks of old.txt, new.txt, small.png and large.png, in that
    // order.
    QTest::newRow("both") << true << true << "1010";
    QTest::newRow("age only") << false << true << "1000";
    QTest::newRow("quality only") << true << false << "0010";
    QTest::newRow("none") << false << false << "0000";
  }
  void AutomaticMarksByQualityAndAge() {
    QFETCH(bool, quality);
    QFETCH(bool, older);
    QFETCH(QString, expected);
    TAnswers answers;
    // Two equal 1-byte texts, aged 5 and 1 days.
    const std::string oldText = Make("old.txt", "t", 5), newText = Make("new.txt", "t", 1);
    const std::string smallPic = Tree->File("small.png"), largePic = Tree->File("large.png");
    WritePng(smallPic, NoiseImage(8, 8, 1));
    WritePng(largePic, NoiseImage(16, 16, 1));
    SetAge(smallPic, 1);  // the smaller picture is the newer one: quality, not age, decides
    SetAge(largePic, 5);
    // Two groups: the texts first, then the pictures with their dimensions.
    WriteSession(Home->File("s.tsn"), {{{oldText}, {newText}}, {{smallPic, true, 8, 8}, {largePic, true, 16, 16}}});
    // Both options are set before loading, so the automatic marks made at load follow them.
    Form->Engine->Spec().Options.moPicQuality = quality;
    Form->Engine->Spec().Options.moFileOlder = older;
    Load(Home->File("s.tsn"), answers);
    QString marks;
    for (int tab = 0; tab < 2; ++tab) {
      // Selecting a tab fills the view with that group, so its marks can be read.
      Form->SelectTab(tab);
      // Sorted by size (pictures by pixels): the old and the new text are equal in size.
      for (int i = 0; i < Form->sFileList->topLevelItemCount(); ++i) {
        auto* row = static_cast<TFileRow*>(Form->sFileList->topLevelItem(i));
        (void)row;
      }
      // Names are kept untrimmed, with the view's leading space, to match the order list below.
      std::vector<std::pair<std::string, bool>> byName;
      for (int i = 0; i < Form->sFileList->topLevelItemCount(); ++i)
        byName.emplace_back(Form->sFileList->topLevelItem(i)->text(0).toStdString(),
                            Form->sFileList->topLevelItem(i)->checkState(0) == Qt::Checked);
      // Marks are appended in a fixed order rather than display order. Example "1010": old.txt
      // marked, new.txt not, small.png marked, large.png not.
      const std::vector<std::string> order =
          tab == 0 ? std::vector<std::string>{" old.txt", " new.txt"} : std::vector<std::string>{" small.png", " large.png"};
      for (const std::string& name : order)
        for (const auto& [row, checked] : byName)
          if (row == name) marks += checked ? '1' : '0';
    }
    QCOMPARE(marks, expected);
    // After the loop the picture group is shown; its larger picture sorts last and shows its
    // dimensions in place of a byte size.
    QCOMPARE(Form->sFileList->topLevelItem(1)->text(1), QStringLiteral(" 16 x 16"));
  }

  void PropertiesPanelShowsTheSelectedFile() {
    TAnswers answers;
    const std::string a = Tree->File("p/a.png"), b = Tree->File("q/b.png");
    fs::create_directories(Tree->File("p"));
    fs::create_directories(Tree->File("q"));
    WritePng(a, NoiseImage(40, 20, 3));
    WritePng(b, NoiseImage(40, 20, 3));
    WriteSession(Home->File("s.tsn"), {{{a, true, 40, 20}, {b, true, 40, 20}}});
    std::vector<std::string> viewed;
    // Replaces the picture viewer, so the click on the preview can be checked.
    Form->OnViewPicture = [&](const std::string& file) { viewed.push_back(file); };
    Load(Home->File("s.tsn"), answers);
    // Nothing is current right after loading, so the file commands are disabled.
    QVERIFY(!Form->actShowFile->isEnabled());
    Form->sFileList->setCurrentItem(Form->sFileList->topLevelItem(0));
    Form->UpdateActions();
    QVERIFY(Form->CurrentFile != nullptr);
    const std::string name = Form->CurrentFile->FileName;
    // The full name splits at its last '/': the name after it, and the path up to and including
    // it.
    QCOMPARE(Form->sNameValue->text().toStdString(), name.substr(name.rfind('/') + 1));
    QCOMPARE(Form->sPathValue->text().toStdString(), name.substr(0, name.rfind('/') + 1));
    // For a picture the size text is the dimensions, then the byte size in brackets.
    QCOMPARE(Form->sSizeValue->text().toStdString(), "40 x 20  [ " + FormatSize(fs::file_size(name)) + " ]");
    QVERIFY(Form->sPreview->isVisible());
    QVERIFY(!Form->sPreview->Image().isNull());
    // The 40 x 20 picture is enlarged to 172 wide, keeping 2:1, so it is 86 tall. Centring at y 43
    // gives 43 + 86 + 43 = 172, a 172-pixel-square area.
    QCOMPARE(Form->sPreview->PictureRect(), QRect(0, 43, 172, 86));  // aspect kept, enlarged, centred
    QVERIFY(Form->actShowFile->isEnabled() && Form->actOpenFile->isEnabled() && Form->actView->isEnabled());
    // A click on the preview hands the full path to OnViewPicture.
    QTest::mouseClick(Form->sPreview, Qt::LeftButton);
    QCOMPARE(viewed, std::vector<std::string>{name});
    // A picture that no longer decodes: the error box captioned with the program's name; the
    // texts stay, the preview shows nothing.
    WriteBytes(b, "broken");
    // Changing the current row alone loads the new file; the error box comes from that, with no
    // command triggered.
    Form->sFileList->setCurrentItem(Form->sFileList->topLevelItem(1));
    QCOMPARE(answers.Boxes.size(), std::size_t{1});
    QCOMPARE(answers.Boxes[0].first, std::string("Twinsifter"));
    QCOMPARE(answers.Boxes[0].second, "Failed to load \"" + b + "\"");
    QCOMPARE(Form->sNameValue->text(), QStringLiteral("b.png"));
    QVERIFY(Form->sPreview->Image().isNull());
    // The header collapses and expands the panel.
    Form->sInfoHeader->click();
    // Collapsed the panel is 0 high; expanded again it is back to 190.
    QCOMPARE(Form->sInfoPanel->height(), 0);
    Form->sInfoHeader->click();
    QCOMPARE(Form->sInfoPanel->height(), 190);
  }

  void DeletingCheckedRowsToTheTrash() {
    TAnswers answers;
    const std::string trash = Home->Path() + "/data";
    // XDG_DATA_HOME sends the freedesktop trash under Home/data/Trash, with its files and info
    // folders checked below.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(trash));
    // Three 4-byte copies aged 3, 2 and 1, so a is the oldest and c the newest.
    const std::string a = Make("a.txt", "same", 3), b = Make("b.txt", "same", 2), c = Make("c.txt", "same", 1);
    WriteSession(Home->File("s.tsn"), {{{a}, {b}, {c}}});
    Load(Home->File("s.tsn"), answers);
    // a and b, the older two, are marked automatically and c is kept.
    QCOMPARE(Checks(), (std::vector<bool>{true, true, false}));  // sorted by size: equal; by name they stay
    // Every row checked: one copy must stay, so nothing is asked and nothing goes.
    Form->sFileList->topLevelItem(2)->setCheckState(0, Qt::Checked);
    // With all three checked, only the warning is shown and no question is asked.
    Form->Trigger(Form->actFilesRecycle);
    QCOMPARE(answers.Boxes.size(), std::size_t{1});
    QCOMPARE(answers.Boxes[0].first, std::string("Warning"));
    QCOMPARE(answers.Boxes[0].second,
             std::string("Every file of this group is checked, and one copy must stay.\n\rUncheck the file to keep."));
    QVERIFY(fs::exists(a) && fs::exists(b) && fs::exists(c));
    // One row unchecked: the question says how much goes; No deletes nothing.
    Form->sFileList->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    // The next question is answered No.
    answers.Reply = TBoxAnswer::No;
    Form->Trigger(Form->actFilesRecycle);
    QCOMPARE(answers.Boxes.size(), std::size_t{2});
    QCOMPARE(answers.Boxes[1].first, std::string("Confirm"));
    // 2 files × 4 bytes gives "8 Bytes".
    QCOMPARE(answers.Boxes[1].second, std::string("Move 2 files (8 Bytes) to the trash?"));
    QVERIFY(fs::exists(a) && fs::exists(b) && fs::exists(c));
    // Yes: the checked files go to the trash and leave the list.
    answers.Reply = TBoxAnswer::Yes;
    Form->Trigger(Form->actFilesRecycle);
    QCOMPARE(answers.Boxes.size(), std::size_t{3});
    // Only the checked a and b are gone; c stays.
    QVERIFY(!fs::exists(a) && !fs::exists(b) && fs::exists(c));
    QVERIFY(fs::exists(trash + "/Trash/files/a.txt") && fs::exists(trash + "/Trash/info/b.txt.trashinfo"));
    QCOMPARE(Rows(), (std::vector<std::string>{" c.txt"}));
    // The current row's file went with the removal, so nothing is current.
    QCOMPARE(Form->CurrentFile, nullptr);
    QCOMPARE(Form->sTabControl->count(), 1);  // not renumbered until the next results
  }

  // a is the older copy and so the one marked for moving.
  void MovingCheckedRowsAsksForAFolderOnce() {
    TAnswers answers;
    const std::string a = Make("a.txt", "same", 3), b = Make("b.txt", "same", 1);
    WriteSession(Home->File("s.tsn"), {{{a}, {b}}});
    Load(Home->File("s.tsn"), answers);
    const std::string target = Home->Path() + "/moved";
    fs::create_directories(target);
    // The folder dialog is cancelled: no question follows and nothing moves.
    answers.Folder = std::nullopt;  // cancelled: nothing moves
    Form->Trigger(Form->actFilesMove);
    QVERIFY(fs::exists(a));
    // DestFolder stays empty after the cancel; only a chosen folder is stored.
    QVERIFY(Form->Engine->Spec().Options.DestFolder.empty());
    answers.Folder = target;
    Form->Trigger(Form->actFilesMove);
    // Only the marked a moves; b stays where it was.
    QVERIFY(!fs::exists(a) && fs::exists(target + "/a.txt") && fs::exists(b));
    QCOMPARE(Form->Engine->Spec().Options.DestFolder, target);
    QCOMPARE(Rows(), (std::vector<std::string>{" b.txt"}));
    // One box only: the cancelled attempt asked nothing.
    QCOMPARE(answers.Boxes.size(), std::size_t{1});
    // One file of 4 bytes is worded in the singular.
    QCOMPARE(answers.Boxes[0].second, "Move 1 file (4 Bytes) to \"" + target + "\"?");
  }

  void ClearingFoldersAsksFirst() {
    TAnswers answers;
    Form->Engine->AddFolder(Tree->Path());
    Form->UpdateActions();
    answers.Reply = TBoxAnswer::No;
    Form->Trigger(Form->actClearFolder);
    // The text uses "\n\r" in that order, as in the other warnings.
    QCOMPARE(answers.Boxes.back().second, std::string("You are about to remove all folders from the list.\n\rProceed?"));
    QCOMPARE(Form->Engine->Spec().Folders.size(), std::size_t{1});
    answers.Reply = TBoxAnswer::Yes;
    Form->Trigger(Form->actClearFolder);
    QVERIFY(Form->Engine->Spec().Folders.empty());
  }

  void SessionsRoundTripThroughTheDialogs() {
    TAnswers answers;
    // Two 3-byte copies, so the search finds one group to save.
    Make("a", "one", 2);
    Make("b", "one", 1);
    Form->Engine->AddFolder(Tree->Path());
    Form->UpdateActions();
    Form->Trigger(Form->actExecute);
    answers.File = Home->File("results.tsn");
    Form->Trigger(Form->actSave);
    // Description and pattern alternate, separated by '|'.
    QCOMPARE(answers.FileRequests.back().Filter, std::string("Session Files (*.tsn)|*.tsn|All Files (*.*)|*.*"));
    QCOMPARE(answers.FileRequests.back().DefaultSuffix, std::string("tsn"));
    QVERIFY(answers.FileRequests.back().Save);
    // The size must go beyond the 4-byte leading value and the 4-byte group count of the layout
    // WriteSession writes, so at least one group was stored.
    QVERIFY(fs::file_size(Home->File("results.tsn")) > 8);
    // A new window and a new storage, so the rows below can only come from the saved file.
    Close();
    Open();
    Load(Home->File("results.tsn"), answers);
    QCOMPARE(Rows().size(), std::size_t{2});
    // A damaged session: the reason as an error; the view shows what the engine holds.
    TLogCapture log;
    // Contents that do not start like a session.
    WriteBytes(Home->File("bad.tsn"), "nonsense");
    Load(Home->File("bad.tsn"), answers);
    // The failure is the last log line, at error level.
    QCOMPARE(log.Lines().back().Text, std::string("Wrong file format"));
    QCOMPARE(log.Lines().back().Level, llError);
  }

  void LayoutIsKeptAcrossStarts() {
    Form->resize(100, 100);
    // A request below the minimum is raised to 750 × 700.
    QCOMPARE(Form->size(), QSize(750, 700));  // never below the minimum
    Form->move(40, 50);
    Form->resize(900, 720);
    Form->sInfoHeader->click();
    // The second frame's header collapses it, and its state is written on Close.
    Form->Frames->FrameAt(1)->sHeader->click();  // "Sample" collapsed
    // Closing writes the layout, which is read back below with a new storage.
    Close();
    // This storage is released again before Open creates its own.
    Store = std::make_unique<TStorage>(Home->Path() + "/", TInfo());
    Store->OpenSection("MAINFORM", false);
    QCOMPARE(Store->ReadInteger("W", 0), 900);
    QCOMPARE(Store->ReadInteger("H", 0), 720);
    // false is the collapsed info panel from the click above; the default of true would show a
    // missing key.
    QCOMPARE(Store->ReadBool("FInf", true), false);
    Store->CloseSection();
    Store.reset();
    Open();
    // The stored size, unless the screen is smaller (never below the minimum), placed on it.
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // boundedTo takes the smaller value per side and expandedTo the larger. Example: an available
    // area of 800 × 600 gives 800 × 600, then 800 × 700.
    QCOMPARE(Form->size(), QSize(900, 720).boundedTo(room.size()).expandedTo(QSize(750, 700)));
    QVERIFY(room.contains(Form->pos()));
    QCOMPARE(Form->sInfoPanel->height(), 0);
    // Only the frame collapsed before Close comes back collapsed.
    QVERIFY(Form->Frames->FrameAt(0)->Expanded());
    QVERIFY(!Form->Frames->FrameAt(1)->Expanded());
    QVERIFY(Form->Frames->FrameAt(2)->Expanded());
  }

  // 10 and 11 files sit on either side of the point where the fill starts showing progress.
  void LargeGroupsAreFilledWithProgress_data() {
    QTest::addColumn<int>("files");
    QTest::newRow("10 files: no gauge") << 10;
    QTest::newRow("11 files: 0 to 100") << 11;
  }
  void LargeGroupsAreFilledWithProgress() {
    QFETCH(int, files);
    TAnswers answers;
    std::vector<TEntry> group;
    // Equal 4-byte files with the same age.
    for (int i = 0; i < files; ++i) group.push_back({Make(std::string("f").append(std::to_string(i)), "same")});
    WriteSession(Home->File("s.tsn"), {group});
    std::vector<int> values;
    std::vector<QString> titles;
    // QProgressBar emits valueChanged only on a change, so starting from 50 makes a later value of
    // 0 show up in the record.
    Form->sGauge->setValue(50);
    connect(Form->sGauge, &QProgressBar::valueChanged, this, [&](int value) { values.push_back(value); });
    // Records every title the window takes during the fill.
    connect(Form.get(), &QWidget::windowTitleChanged, this, [&](const QString& title) { titles.push_back(title); });
    Load(Home->File("s.tsn"), answers);
    // Counts the gauge changes made by loading, before the record is cleared for the fill.
    const auto loaded = values.size();  // the loading's own progress comes first
    values.clear();
    titles.clear();
    // A direct call refills the current group, so only the fill's own progress is recorded.
    Form->sTabControlChange();
    QCOMPARE(Rows().size(), static_cast<std::size_t>(files));
    if (files <= 10) {
      QVERIFY(values.empty());
    } else {
      QVERIFY(loaded > 0);
      QCOMPARE(values.front(), 0);
      QCOMPARE(values.back(), 100);
      // Example: 11 files give 12 titles, the one before last ending at 100 %.
      QCOMPARE(titles.size(), static_cast<std::size_t>(files + 1));  // every step, then back
      QCOMPARE(titles[titles.size() - 2], QStringLiteral("Twinsifter - 100 %"));
    }
    // When the fill ends, the gauge is hidden and the plain title is back.
    QVERIFY(!Form->sGauge->isVisible());
    QCOMPARE(Form->windowTitle(), QStringLiteral("Twinsifter"));
  }

  void FoldersAreAddedAndRemovedThroughTheList() {
    TAnswers answers;
    answers.Folder = Tree->Path();
    Form->Trigger(Form->actAddFolder);
    Form->Trigger(Form->actAddFolder);  // the same folder may be listed twice
    QCOMPARE(Form->FoldsFrame->sFoldList->count(), 2);
    QVERIFY(!Form->actDelFolder->isEnabled());  // nothing selected
    Form->FoldsFrame->sFoldList->item(1)->setSelected(true);
    Form->UpdateActions();
    // With a row selected and actions updated, Remove becomes available.
    QVERIFY(Form->actDelFolder->isEnabled());
    // Removes the selected second entry; the first stays.
    Form->Trigger(Form->actDelFolder);
    QCOMPARE(Form->Engine->Spec().Folders.size(), std::size_t{1});
    QCOMPARE(Form->FoldsFrame->sFoldList->count(), 1);
    // Unchecked in the list: kept, but Start has nothing to search.
    Form->FoldsFrame->sFoldList->item(0)->setCheckState(Qt::Unchecked);
    // Unchecking the folder keeps its entry in the engine, but Start has no enabled folder left.
    Form->UpdateActions();
    QCOMPARE(Form->Engine->Spec().Folders.size(), std::size_t{1});
    QVERIFY(!Form->actExecute->isEnabled());
  }

  void ConfirmedSettingsRebuildTheViewSilently() {
    TAnswers answers;
    const std::string a = Make("a.txt", "same", 3), b = Make("b.txt", "same", 1);
    WriteSession(Home->File("s.tsn"), {{{a}, {b}}});
    Load(Home->File("s.tsn"), answers);
    QVERIFY(!Form->actSettings->isEnabled());  // no dialog behind it
    bool confirm = false;
    int shown = 0;
    // Stands in for the settings dialog. It sets Thumbs to 1 on every call and returns confirm.
    Form->OnSettings = [&] {
      ++shown;
      Form->Engine->Spec().Options.Thumbs = 1;
      return confirm;
    };
    QCOMPARE(Checks(), (std::vector<bool>{true, false}));
    // A mark changed by hand, which the cancelled and the confirmed settings must both keep.
    Form->sFileList->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    Form->Trigger(Form->actSettings);  // cancelled: the view stays as the user left it
    QCOMPARE(shown, 1);
    QCOMPARE(Checks(), (std::vector<bool>{false, false}));
    confirm = true;
    Form->Trigger(Form->actSettings);  // confirmed: rebuilt with the user's marks, new cell size, no report
    QCOMPARE(Checks(), (std::vector<bool>{false, false}));
    // Thumbs = 1 gives 40 × 40 icons.
    QCOMPARE(Form->sFileList->iconSize(), QSize(40, 40));
    QCOMPARE(Rows().size(), std::size_t{2});
    QVERIFY(answers.Boxes.empty());
    // New marking rules mark the groups again by what they say.
    Form->OnSettings = [&] {
      Form->Engine->Spec().Options.moFileOlder = false;
      return true;
    };
    Form->Trigger(Form->actSettings);
    QCOMPARE(Checks(), (std::vector<bool>{false, false}));
    Form->OnSettings = [&] {
      Form->Engine->Spec().Options.moFileOlder = true;
      return true;
    };
    Form->Trigger(Form->actSettings);
    // Turning it back on marks the older a.txt again.
    QCOMPARE(Checks(), (std::vector<bool>{true, false}));
  }

  void ArrowKeysMoveBetweenTabs() {
    TAnswers answers;
    LoadPairs(3, answers);
    QCOMPARE(Form->sTabControl->currentIndex(), 0);
    QTest::keyClick(Form->sFileList, Qt::Key_Left);
    // Left on the first tab stays there.
    QCOMPARE(Form->sTabControl->currentIndex(), 0);
    QTest::keyClick(Form->sFileList, Qt::Key_Right);
    QCOMPARE(Form->sTabControl->currentIndex(), 1);
    // The first row of tab 1 is " 1a".
    QCOMPARE(Rows()[0], std::string(" 1a"));
    // The second Right arrives at the last tab and the third stays there.
    QTest::keyClick(Form->sFileList, Qt::Key_Right);
    QTest::keyClick(Form->sFileList, Qt::Key_Right);
    QCOMPARE(Form->sTabControl->currentIndex(), 2);
    QCOMPARE(Rows()[0], std::string(" 2a"));
  }

  void CommandsOnTheResultsWaitForTheFill() {
    TAnswers answers;
    // A 40-file group, large enough to be filled with progress, and a second session to try
    // opening during that fill.
    WriteSession(Home->File("large.tsn"), {LargeGroup(40)});
    WriteSession(Home->File("other.tsn"), {{{Make("x", "other")}, {Make("y", "other")}}});
    Form->Engine->AddFolder(Tree->Path());
    // Settings is accepted without any dialog.
    Form->OnSettings = [] { return true; };
    // The window must be active for the key clicks below to reach its shortcuts.
    Form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form.get()));
    // Halfway through the rows the user tries every command that searches, loads or removes.
    std::vector<QString> offered;
    // At half the fill, every command is tried: enabled ones are recorded, all are triggered
    // anyway, then F9, Ctrl+O and a session handed to OpenSession.
    DuringTheFill(50, [&] {
      Form->UpdateActions();
      for (QAction* action : {Form->actExecute, Form->actOpen, Form->actSave, Form->actSettings, Form->actFilesMove,
                              Form->actFilesRecycle}) {
        if (action->isEnabled()) offered.push_back(action->text());
        action->trigger();
      }
      QTest::keyClick(Form.get(), Qt::Key_F9);
      QTest::keyClick(Form.get(), Qt::Key_O, Qt::ControlModifier);
      Form->OpenSession(Home->File("other.tsn"));  // a session handed to the program
    });
    Load(Home->File("large.tsn"), answers);
    // None was enabled during the fill.
    QCOMPARE(offered, std::vector<QString>{});
    QVERIFY(answers.Boxes.empty());  // no search reported, nothing failed, nothing was asked
    // Only the Load below asked for a file; no attempt during the fill reached a dialog.
    QCOMPARE(answers.FileRequests.size(), std::size_t{1});
    // Still one group, so other.tsn was not opened.
    QCOMPARE(Form->Engine->GroupCount(), 1);
    QCOMPARE(Form->sTabControl->count(), 1);
    QCOMPARE(Rows().size(), std::size_t{40});
    const std::vector<bool> checks = Checks();
    // The 20 odd-numbered copies are the older ones and are marked.
    QCOMPARE(std::count(checks.begin(), checks.end(), true), 20);
    // Once the list is filled they are there again.
    for (QAction* action : {Form->actExecute, Form->actOpen, Form->actSave, Form->actSettings, Form->actFilesRecycle})
      QVERIFY2(action->isEnabled(), qPrintable(action->text()));
    // F9 now searches Tree: the 40 "same" files and x with y make two groups.
    QTest::keyClick(Form.get(), Qt::Key_F9);
    QCOMPARE(answers.Boxes.size(), std::size_t{1});
    QCOMPARE(answers.Boxes[0].second, std::string("2 duplicate groups found!"));
  }

  void ATabChosenDuringTheFillIsShownAtOnce() {
    TAnswers answers;
    // The 40-file group first, then a pair.
    WriteSession(Home->File("s.tsn"), {LargeGroup(40), {{Make("a", "pair")}, {Make("b", "pair")}}});
    std::vector<int> afterwards;
    bool chosen = false;
    // Records gauge values only after the tab is switched.
    connect(Form->sGauge, &QProgressBar::valueChanged, this, [&](int value) {
      if (chosen) afterwards.push_back(value);
    });
    // At a fifth of the fill the user picks the second tab.
    DuringTheFill(20, [&] {
      chosen = true;
      Form->SelectTab(1);
    });
    Load(Home->File("s.tsn"), answers);
    QVERIFY(chosen);
    QCOMPARE(afterwards, std::vector<int>{});  // not one more row of the first group
    // The chosen tab stays current and shows its pair.
    QCOMPARE(Form->sTabControl->currentIndex(), 1);
    QCOMPARE(Rows(), (std::vector<std::string>{" a", " b"}));
    QVERIFY(!Form->sGauge->isVisible());
    QCOMPARE(Form->windowTitle(), QStringLiteral("Twinsifter"));
  }

  void ASearchThatThrowsGivesTheWindowBack() {
    TAnswers answers;
    // Three groups first, so there are tabs the failed search must leave consistent.
    LoadPairs(3, answers);
    QCOMPARE(Form->sTabControl->count(), 3);
    Form->Engine->AddFolder(Tree->Path());
    const std::string failure = "Assertion failure (xGroups, line 8)";
    // The first status of the search throws.
    Form->Engine->SetOnStatus([&](const std::string&) { throw EAssertionFailed(failure); });
    TLogCapture log;
    Form->Trigger(Form->actExecute);
    // The reason reaches the user: in the error box when the exception came out of the engine, in
    // the console when the engine ended the search with it.
    const auto lines = log.Lines();
    const bool logged = std::any_of(lines.begin(), lines.end(),
                                    [&](const auto& line) { return line.Text == failure && line.Level != llInfo; });
    const bool boxed = answers.Boxes == std::vector<std::pair<std::string, std::string>>{{"Twinsifter", failure}};
    // Comparing two bools with != demands exactly one: the failure is either logged or boxed,
    // never both and never neither.
    QVERIFY(logged != boxed);
    Form->UpdateActions();  // as the idle timer does
    QVERIFY(Form->actExecute->isEnabled());
    QVERIFY(!Form->actStop->isEnabled());
    QVERIFY(Form->actOpen->isEnabled());
    QVERIFY(!Form->Searching);
    QVERIFY(!Form->sGauge->isVisible());
    // No busy cursor is left behind.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(Form->sFileList->isEnabled());
    // Tabs and engine groups agree after the failure.
    QCOMPARE(Form->sTabControl->count(), Form->Engine->GroupCount());  // no tab for a released group
    // The next search runs as any other.
    Form->Engine->SetOnStatus([this](const std::string& text) { Form->OnStatus(text); });
    Form->Trigger(Form->actExecute);
    // Tree holds LoadPairs' six files, 0a to 2b, so the new search finds 3 groups.
    QCOMPARE(answers.Boxes.back().second, std::string("3 duplicate groups found!"));
    QCOMPARE(Form->sTabControl->count(), 3);
  }

  void ReferenceFilesAreNeverMarkedNorRemoved() {
    TAnswers answers;
    // Keeps the trash used below under Home.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(Home->Path() + "/data"));
    // The reference copy is the oldest: the automatic marking alone would mark it.
    const std::string original = Make("ref/a.txt", "same", 3);
    // b is aged 2 and c aged 1; among the work copies b is the older.
    const std::string b = Make("work/b.txt", "same", 2), c = Make("work/c.txt", "same", 1);
    Form->Engine->AddFolder(Tree->File("ref"));
    Form->Engine->AddFolder(Tree->File("work"));
    // AddFolder goes straight to the engine, so the list is rebuilt from it.
    Form->RefreshFolders();
    QListWidget* folders = Form->FoldsFrame->sFoldList;
    // The reference command is among the folder list's context actions.
    QVERIFY(folders->actions().contains(Form->actReferenceFolder));
    folders->item(0)->setSelected(true);
    Form->UpdateActions();
    QVERIFY(!Form->actReferenceFolder->isChecked());
    // Toggles reference for the selected first folder only.
    Form->Trigger(Form->actReferenceFolder);
    QVERIFY(Form->Engine->Spec().Folders[0].Reference && !Form->Engine->Spec().Folders[1].Reference);
    QVERIFY(folders->item(0)->text().endsWith(QStringLiteral("(reference)")));
    QVERIFY(!folders->item(1)->text().endsWith(QStringLiteral("(reference)")));
    // The rebuilt list keeps the selection, and the action shows the reference state.
    QVERIFY(folders->item(0)->isSelected() && Form->actReferenceFolder->isChecked());
    {
      // Read back at once from the file. Each default is the opposite of the expected value, so a
      // missing key fails.
      TStorage reader(Home->Path() + "/", TInfo());
      reader.SetReadOnly(true);
      reader.OpenSection("FOLDERS", false);
      QVERIFY(reader.ReadBool("R_0", false) && !reader.ReadBool("R_1", true));
      reader.CloseSection();
    }
    Form->Trigger(Form->actExecute);
    QCOMPARE(Form->Engine->GroupCount(), 1);
    // a is the oldest but in the reference folder and is not marked; b, the older work copy, is; c
    // is kept.
    QCOMPARE(Marked(), (std::map<std::string, bool>{{"a.txt", false}, {"b.txt", true}, {"c.txt", false}}));
    TFileRow* reference = nullptr;
    for (int i = 0; i < Form->sFileList->topLevelItemCount(); ++i)
      if (Form->sFileList->topLevelItem(i)->text(0) == QStringLiteral(" a.txt"))
        reference = static_cast<TFileRow*>(Form->sFileList->topLevelItem(i));
    // The reference row offers no check box.
    QVERIFY(reference && !(reference->flags() & Qt::ItemIsUserCheckable));
    // Column 3 ends with the reference note.
    QVERIFY(reference->text(3).endsWith(QStringLiteral("(reference)")));
    reference->setSelected(true);
    QCOMPARE(Form->sInfoValue->text(), QStringLiteral("In a reference folder: kept, never marked"));
    // Checked anyway (a key, a script): the mark is refused.
    Check("a.txt", true);
    QCOMPARE(Marked()["a.txt"], false);
    // Neither Invert nor a rule that would keep another copy marks it.
    Form->Trigger(Form->actInvert);
    QCOMPARE(Marked(), (std::map<std::string, bool>{{"a.txt", false}, {"b.txt", false}, {"c.txt", true}}));
    // With the reference copy kept, the Newest rule marks both work copies.
    Form->Trigger(Form->actKeepEveryGroup[static_cast<int>(TKeepRule::Newest)]);
    QCOMPARE(Marked(), (std::map<std::string, bool>{{"a.txt", false}, {"b.txt", true}, {"c.txt", true}}));
    // Every other copy goes; the reference copy stays, and is what the plan keeps.
    Form->Trigger(Form->actFilesRecycle);
    // 2 × 4 bytes gives "8 Bytes".
    QCOMPARE(answers.Boxes.back().second, std::string("Move 2 files (8 Bytes) to the trash?"));
    QVERIFY(fs::exists(original) && !fs::exists(b) && !fs::exists(c));
    QCOMPARE(Rows(), (std::vector<std::string>{" a.txt"}));
    // Made an ordinary folder again, its file can be marked.
    folders->item(0)->setSelected(true);
    // Toggled again on the reselected folder, it becomes an ordinary folder.
    Form->Trigger(Form->actReferenceFolder);
    QVERIFY(!Form->Engine->Spec().Folders[0].Reference);
    // Its row is checkable again.
    QVERIFY(Form->sFileList->topLevelItem(0)->flags() & Qt::ItemIsUserCheckable);
    Check("a.txt", true);
    QCOMPARE(Marked()["a.txt"], true);
  }

  void SelectRulesAndMarksSurviveTabChanges() {
    TAnswers answers;
    LoadTriples(3, answers);
    using TRowMarks = std::map<std::string, bool>;
    // Automatic marks keep the newest a and mark b and c.
    const TRowMarks automatic{{"a", false}, {"b", true}, {"c", true}};
    const TRowMarks oldestKept{{"a", true}, {"b", true}, {"c", false}};
    QCOMPARE(Marked(), automatic);
    // 2 marked files × 6 bytes gives 12 Bytes.
    QCOMPARE(Form->sMarkedText->text(), QStringLiteral(" 2 files marked, 12 Bytes to free"));
    // A rule for every group reaches the groups not shown yet.
    Form->Trigger(Form->actKeepEveryGroup[static_cast<int>(TKeepRule::Oldest)]);
    // Tabs are visited out of order to show that the rule reached each group whenever it is shown.
    for (int g : {0, 2, 1}) {
      Form->SelectTab(g);
      QCOMPARE(Marked(), oldestKept);
    }
    // 3 groups × 2 files × 6 bytes gives 36 Bytes.
    QCOMPARE(Form->sMarkedText->text(), QStringLiteral(" 6 files marked, 36 Bytes to free"));
    // A rule for this group leaves the others as they were.
    Form->SelectTab(2);
    // The rule for this group alone, on the third group.
    Form->Trigger(Form->actKeepThisGroup[static_cast<int>(TKeepRule::Newest)]);
    QCOMPARE(Marked(), automatic);
    Form->SelectTab(0);
    QCOMPARE(Marked(), oldestKept);
    // Marks set by hand stay when the group is shown again.
    Check("a", false);
    Check("c", true);
    Form->SelectTab(1);
    Form->SelectTab(0);
    QCOMPARE(Marked(), (TRowMarks{{"a", false}, {"b", true}, {"c", true}}));
    // Unmark all: every group, shown or not; Invert refuses to mark a whole group.
    Form->Trigger(Form->actUnmarkAll);
    // With nothing marked, the text is empty and Recycle is disabled.
    QCOMPARE(Form->sMarkedText->text(), QString());
    QVERIFY(!Form->actFilesRecycle->isEnabled());
    Form->SelectTab(2);
    QCOMPARE(Marked(), (TRowMarks{{"a", false}, {"b", false}, {"c", false}}));
    // Inverting a group with nothing marked would mark all of it, so it is refused with a status
    // message.
    Form->Trigger(Form->actInvert);
    QCOMPARE(Marked(), (TRowMarks{{"a", false}, {"b", false}, {"c", false}}));
    QCOMPARE(Form->sStatusText->text(), QStringLiteral(" Not inverted: one file of the group must stay"));
    // With b marked, inverting gives a and c.
    Check("b", true);
    Form->Trigger(Form->actInvert);
    QCOMPARE(Marked(), (TRowMarks{{"a", true}, {"b", false}, {"c", true}}));
    // The context menu has the same commands.
    const QList<QAction*> menu = Form->sFileList->actions();
    QVERIFY(menu.contains(Form->actUnmarkAll) && menu.contains(Form->actInvert));
    // A submenu titled "Mark all but one" is also in the context menu.
    QVERIFY(std::any_of(menu.begin(), menu.end(), [](QAction* action) {
      return action->menu() && action->text() == QStringLiteral("Mark all but one");
    }));
    // New results start from the automatic marks again.
    LoadTriples(3, answers);
    Form->SelectTab(2);
    QCOMPARE(Marked(), automatic);
  }

  void DeletingTheMarksOfSeveralGroups() {
    TAnswers answers;
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(Home->Path() + "/data"));
    // Four groups of three 6-byte files.
    LoadTriples(4, answers);
    // Group 1: the automatic marks, shown; group 2: every file marked by hand; group 3: never
    // shown, so nothing of it is marked.
    Form->SelectTab(1);
    // Shown, so its automatic marks are set.
    Form->SelectTab(2);
    Check("a", true);
    Check("b", true);
    Check("c", true);
    Form->SelectTab(0);
    // Group 0 keeps its oldest c and marks a and b.
    Form->Trigger(Form->actKeepThisGroup[static_cast<int>(TKeepRule::Oldest)]);
    // 7 marked: 2 + 2 + 3. Only groups that keep a copy count toward freeing: 4 × 6 = 24 Bytes.
    QCOMPARE(Form->sMarkedText->text(), QStringLiteral(" 7 files marked, 24 Bytes to free"));
    Form->Trigger(Form->actFilesRecycle);
    // The question counts only the 4 removable files.
    QCOMPARE(answers.Boxes.back().second, std::string("Move 4 files (24 Bytes) to the trash?"));
    const auto exists = [this](const std::string& file) { return fs::exists(Tree->File(file)); };
    QVERIFY(!exists("0/a") && !exists("0/b") && exists("0/c"));
    QVERIFY(exists("1/a") && !exists("1/b") && !exists("1/c"));
    QVERIFY(exists("2/a") && exists("2/b") && exists("2/c"));  // no copy would have stayed
    QVERIFY(exists("3/a") && exists("3/b") && exists("3/c"));
    // Group 0, still current, now holds only c.
    QCOMPARE(Rows(), (std::vector<std::string>{" c"}));
    Form->SelectTab(2);
    QCOMPARE(Marked(), (std::map<std::string, bool>{{"a", true}, {"b", true}, {"c", true}}));
    // Its three marks stay but free nothing.
    QCOMPARE(Form->sMarkedText->text(), QStringLiteral(" 3 files marked, 0 Bytes to free"));
  }

  // Replace by link: the marked files of a group become links to the copy it keeps, after the
  // question; nothing happens on No.
  void MarkedFilesAreReplacedByLinks() {
    // One group of three 6-byte files.
    TAnswers answers;
    LoadTriples(1, answers);
    Form->SelectTab(0);
    Check("a", true);
    Check("b", true);
    Check("c", false);
    answers.Reply = TBoxAnswer::No;
    Form->Trigger(Form->actFilesLink[1]);
    // 2 files × 6 bytes gives "12 Bytes".
    QCOMPARE(answers.Boxes.back().second, std::string("Replace 2 files (12 Bytes) by symbolic links to the copy each group keeps?"));
    QVERIFY(!fs::is_symlink(Tree->File("0/a")));
    answers.Reply = TBoxAnswer::Yes;
    Form->Trigger(Form->actFilesLink[1]);
    // Both links point to c, the unmarked copy.
    QCOMPARE(fs::read_symlink(Tree->File("0/a")), fs::path(Tree->File("0/c")));
    QCOMPARE(fs::read_symlink(Tree->File("0/b")), fs::path(Tree->File("0/c")));
    QVERIFY(!fs::is_symlink(Tree->File("0/c")));
  }

  void ExportingTheResultsAsCsv() {
    TAnswers answers;
    LoadTriples(2, answers);
    Form->SelectTab(1);
    // Group 1: a set, b cleared, c left with its automatic mark.
    Check("a", true);
    Check("b", false);
    const std::string table = Home->File("groups.csv");
    answers.File = table;
    Form->Trigger(Form->actExportCsv);
    QVERIFY(!answers.FileRequests.empty() && answers.FileRequests.back().Save);
    QCOMPARE(answers.FileRequests.back().DefaultSuffix, std::string("csv"));
    // Header first; every line ends with CRLF.
    std::string expected = "group,path,size,time,kind,width,height,score,marked,reference\r\n";
    // Marks in session order a, b, c: group 0 has its automatic marks, group 1 the hand-made ones.
    const bool marks[2][3] = {{false, true, true}, {true, false, true}};
    for (int g = 0; g < 2; ++g)
      for (int i = 0; i < 3; ++i) {
        const TFileData& member = *Form->Engine->Groups(g)->Items(i);
        // Per member: the group counted from one, the path, size 6, the ISO time, kind plain, 0 ×
        // 0, an empty score, the mark, and reference 0.
        expected += std::to_string(g + 1) + "," + member.FileName + ",6," + PackedToIsoText(member.Time) +
                    ",plain,0,0,," + (marks[g][i] ? "1" : "0") + ",0\r\n";
      }
    std::ifstream in(table, std::ios::binary);
    QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), expected);
    // A file that cannot be written says so.
    answers.File = Home->File("missing/groups.csv");
    // The folder does not exist, so the file cannot be created.
    Form->Trigger(Form->actExportCsv);
    QCOMPARE(answers.Boxes.back().second, "Cannot create file \"" + *answers.File + "\".");
  }

  void FolderAndSettingsChangesAreSavedAtOnce() {
    TAnswers answers;
    answers.Folder = Tree->Path();
    Form->Trigger(Form->actAddFolder);
    // Written to the file as soon as the folder is added.
    QCOMPARE(SavedFolders(), std::vector<std::string>{Tree->Path()});
    Form->FoldsFrame->sFoldList->item(0)->setSelected(true);
    Form->Trigger(Form->actDelFolder);
    QCOMPARE(SavedFolders(), std::vector<std::string>{});
    Form->Trigger(Form->actAddFolder);
    Form->Trigger(Form->actClearFolder);
    QCOMPARE(SavedFolders(), std::vector<std::string>{});
    // The settings dialog confirmed: its options are in the file, the look with them.
    const int hue = Skins().Hue();
    Form->OnSettings = [&] {
      Form->Engine->Spec().Options.Thumbs = 1;
      Skins().SetHue(40);
      return true;
    };
    Form->Trigger(Form->actSettings);
    TStorage reader(Home->Path() + "/", TInfo());
    reader.SetReadOnly(true);
    TCompOpts saved;
    // Loads the options from the file just written.
    saved.Load(reader);
    QCOMPARE(saved.Thumbs, 1);
    reader.OpenSection("MAINFORM", false);
    QCOMPARE(reader.ReadInteger("SkinHue", 0), 40);
    reader.CloseSection();
    // The earlier hue goes back for the tests that follow.
    Skins().SetHue(hue);
  }

  // A group of pictures shows each member's score against its first member, with the
  // orientation that matched, in the Score column and in the file's properties.
  void PictureGroupsShowTheirScores() {
    // Two pictures, one the 180-degree turn of the other.
    TAnswers answers;
    const TTestImage photo = PhotoLikeImage(60, 40);
    TTestImage turned(60, 40);
    // Pixel (x, y) moves to (59 - x, 39 - y), which turns the picture by 180 degrees.
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x) {
        const std::uint8_t* p = photo.At(x, y);
        turned.Set(59 - x, 39 - y, p[0], p[1], p[2]);
      }
    WritePng(Tree->File("a.png"), photo);
    WritePng(Tree->File("b.png"), turned);
    // Picture comparison is on, and rotation by 180 is among the variants tried, so the turned
    // copy can match.
    Form->Engine->Spec().Options.PicsComp = true;
    Form->Engine->Spec().Options.PicVariants = TPicVariants().Include(pvRotate180);
    Form->Engine->AddFolder(Tree->Path());
    Form->Trigger(Form->actExecute);
    QCOMPARE(Form->sFileList->topLevelItemCount(), 2);
    // Column 4 is shown for picture groups.
    QVERIFY(!Form->sFileList->isColumnHidden(4));
    QCOMPARE(Form->sFileList->headerItem()->text(4), QStringLiteral("  Score "));
    QTreeWidgetItem* scored = nullptr;
    // Only the member compared against the first file has a score.
    for (int i = 0; i < 2; ++i)
      if (!Form->sFileList->topLevelItem(i)->text(4).isEmpty()) scored = Form->sFileList->topLevelItem(i);
    QVERIFY(scored != nullptr);
    const QString score = scored->text(4).trimmed();
    // Digits, a point, two decimals, then "(r180)" for the orientation that matched.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d \\(r180\\)$")).match(score).hasMatch(), qPrintable(score));
    Form->sFileList->setCurrentItem(scored);
    QCOMPARE(Form->sInfoValue->text(), QStringLiteral("Score %1 against the group's first file").arg(score));
  }
};

// The test environment object is built before the application, and the application name is set
// before any test runs.
int main(int argc, char** argv) {
  TUiTestEnv environment;
  QApplication application(argc, argv);
  // The tests expect this name as the error boxes' caption and as the plain window title.
  QApplication::setApplicationName(QStringLiteral("Twinsifter"));
  TMainFormTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "uMainTest.moc"
