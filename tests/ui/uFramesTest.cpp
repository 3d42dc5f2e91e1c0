// The side frames: how the column shares its height, what each control writes into the engine
// and which changes make the next search scan again, the enabling between controls, the folder
// marks and the sample preview.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

#include "uDialogs.h"
#include "uFolds.h"
#include "uFrames.h"
#include "uOpts.h"
#include "uSample.h"
#include "xEngine.h"
#include "xStorage.h"
#include "xTestFiles.h"
#include "xUiTestEnv.h"

// Each slot gets a fresh temporary home, a storage and engine on it, and a 700-pixel column of
// three frames. cleanup tears these down in the reverse order, frames first, because the frames
// were given the engine by reference.
class TFramesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TTempDir> Home;
  // Built on Home's path, so it must be destroyed before Home.
  std::unique_ptr<TStorage> Store;
  std::unique_ptr<TEngine> Engine;
  std::unique_ptr<TXFrames> Frames;
  // Contents owned by the column, as DestroyingTheColumnDestroysTheContents shows; these pointers
  // are valid only while Frames lives.
  TFoldsFrame* Folds = nullptr;
  TSampleFrame* Sample = nullptr;
  TOptsFrame* Opts = nullptr;

  // The column as the main window builds it: folders, sample, options.
  void Build(int height) {
    Frames = std::make_unique<TXFrames>();
    // The width is fixed to ColumnWidth. The frames inside are 212 wide at x = 4, and only the
    // height varies between slots.
    Frames->resize(TXFrames::ColumnWidth, height);
    Frames->show();
    // The order of AddFrame fixes FrameAt(0), FrameAt(1) and FrameAt(2) as folders, sample and
    // options, which every slot relies on.
    Folds = Frames->AddFrame<TFoldsFrame>("Folders", TIcon::Folders, *Engine);
    Sample = Frames->AddFrame<TSampleFrame>("Sample", TIcon::Sample, *Engine);
    // LoadOptions fills the sample and options controls from the engine's options. The folders
    // frame has no such call here and is filled by ShowFolders.
    Sample->LoadOptions();
    Opts = Frames->AddFrame<TOptsFrame>("Options", TIcon::Options, *Engine);
    Opts->LoadOptions();
  }

  // Sends a real press and release at the button, so the change travels the same signal path as a
  // user's click.
  void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // What the frames edit, from the options and the folder list.
  static std::string FrameSettings(const TCompOpts& o, const std::vector<TFolderEntry>& folders) {
    // Flags become digits through integer promotion. For example, PicsOnly on, SubFolders off and
    // PicsComp on read "101", followed by the tolerance, the UseFile and FileEx pair, the mask,
    // UseSample and the sample path. Each folder is appended as " path=1" or " path=0".
    std::string text = std::to_string(o.PicsOnly) + std::to_string(o.SubFolders) + std::to_string(o.PicsComp) + " " +
                       std::to_string(o.Tolerance) + " " + std::to_string(o.UseFile) + std::to_string(o.FileEx) + " " +
                       o.FileMask + " " + std::to_string(o.UseSample) + " " + o.SampleFile;
    for (const TFolderEntry& folder : folders) text += " " + folder.Path + "=" + std::to_string(folder.Enabled);
    return text;
  }
  // The same as the settings file holds them now, read beside the running engine.
  std::string Saved() const {
    // A second storage on the same folder, set read-only, reads what the running engine wrote. A
    // separate engine on it yields the folder list, so the result reflects the settings file and
    // not the live engine's memory.
    TStorage reader(Home->Path(), TInfo());
    reader.SetReadOnly(true);
    TCompOpts options;
    options.Load(reader);
    TEngine engine(reader, false);
    return FrameSettings(options, engine.Spec().Folders);
  }

private slots:
  void init() {
    Home = std::make_unique<TTempDir>();
    Store = std::make_unique<TStorage>(Home->Path(), TInfo());
    // Construction follows the order of the dependencies: home folder, storage on it, engine on
    // the storage, then the frames on the engine.
    Engine = std::make_unique<TEngine>(*Store);
    Build(700);
  }
  void cleanup() {
    // Reverse order of init: frames before the engine they refer to, and the storage before its
    // folder.
    Frames.reset();
    Engine.reset();
    Store.reset();
    Home.reset();
  }

  void FramesShareTheColumn_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<bool>>("expanded");
    QTest::addColumn<int>("list");       // height of the folders list
    QTest::addColumn<QList<int>>("tops");  // top of every frame
    // Top margin 4, then each frame's 22-pixel header plus a 4-pixel gap. The sample content is
    // 261 and the options content 190; the folders list takes the rest. At 700 that leaves 167,
    // which puts the tops at 4, 197 and 484.
    const int all = 700 - 4 - (22 + 4) - (22 + 261 + 4) - (22 + 190 + 4);
    QTest::newRow("all open") << 700 << QList<bool>{true, true, true} << all
                              << QList<int>{4, 4 + 22 + all + 4, 4 + 22 + all + 4 + 283 + 4};
    // A closed fixed frame gives its content height to the list: 261 for the sample, 190 for the
    // options.
    QTest::newRow("sample closed") << 700 << QList<bool>{true, false, true} << all + 261
                                   << QList<int>{4, 4 + 22 + all + 261 + 4, 4 + 22 + all + 261 + 4 + 22 + 4};
    QTest::newRow("options closed") << 700 << QList<bool>{true, true, false} << all + 190
                                    << QList<int>{4, 4 + 22 + all + 190 + 4, 4 + 22 + all + 190 + 4 + 283 + 4};
    // With both fixed frames closed, their headers sit at the bottom above a 4-pixel margin: 700 -
    // 4 - 22 = 674 for the options and 648 for the sample.
    QTest::newRow("both fixed closed") << 700 << QList<bool>{true, false, false} << all + 261 + 190
                                       << QList<int>{4, 700 - 4 - 22 - 4 - 22, 700 - 4 - 22};
    // A closed folders frame keeps its header; its share stays empty below the others.
    QTest::newRow("folders closed") << 700 << QList<bool>{false, true, true} << -1
                                    << QList<int>{4, 30, 30 + 283 + 4};
    // At 400 the fixed frames alone need 533 pixels, so the list gets 0 and the frames stack from
    // the top, as when the folders frame is closed.
    QTest::newRow("too low for the fixed frames") << 400 << QList<bool>{true, true, true} << 0
                                                  << QList<int>{4, 30, 30 + 283 + 4};
  }
  void FramesShareTheColumn() {
    QFETCH(int, height);
    QFETCH(QList<bool>, expanded);
    QFETCH(int, list);
    QFETCH(QList<int>, tops);
    Frames->resize(TXFrames::ColumnWidth, height);
    // Expansion is set after the resize, so the layout must be redone on a change of expansion as
    // well as on a change of size.
    for (int i = 0; i < 3; ++i) Frames->FrameAt(i)->SetExpanded(expanded[i]);
    QCOMPARE(Frames->FrameCount(), 3);
    for (int i = 0; i < 3; ++i) {
      const TXFrame* frame = Frames->FrameAt(i);
      QCOMPARE(frame->geometry().topLeft(), QPoint(4, tops[i]));
      QCOMPARE(frame->width(), 212);
      QCOMPARE(frame->sHeader->geometry(), QRect(0, 0, 212, 22));
      QCOMPARE(frame->Content()->isVisibleTo(frame), expanded[i]);
      QCOMPARE(frame->sHeader->isChecked(), expanded[i]);
      // A closed frame is exactly its header's height.
      if (!expanded[i]) QCOMPARE(frame->height(), 22);
    }
    // Fixed contents keep their size even while hidden, so reopening them needs no new size.
    QCOMPARE(Frames->FrameAt(1)->Content()->size(), QSize(212, 261));
    QCOMPARE(Frames->FrameAt(2)->Content()->size(), QSize(212, 190));
    // A list of -1 marks rows where the folders frame is closed and its list height is not
    // checked.
    if (list >= 0) {
      QCOMPARE(Frames->FrameAt(0)->height(), 22 + list);
      QCOMPARE(Folds->sFoldList->height(), list);
    }
  }

  void ResizingAndHeaderClicksArrangeAgain() {
    // The same 167 as in the data above, the height left to the list at 700.
    const int all = 700 - 533;
    QCOMPARE(Folds->sFoldList->height(), all);
    Frames->resize(TXFrames::ColumnWidth, 800);
    QCOMPARE(Folds->sFoldList->height(), all + 100);
    // A header click toggles its own frame only. Closing the sample gives its 261 pixels to the
    // list; reopening it while the options stay closed leaves the options' 190 with the list.
    QTest::mouseClick(Frames->FrameAt(1)->sHeader, Qt::LeftButton);
    QVERIFY(!Frames->FrameAt(1)->Expanded());
    QVERIFY(!Sample->isVisible());
    QCOMPARE(Folds->sFoldList->height(), all + 100 + 261);
    // Every header toggles on its own.
    QTest::mouseClick(Frames->FrameAt(2)->sHeader, Qt::LeftButton);
    QVERIFY(!Frames->FrameAt(1)->Expanded() && !Frames->FrameAt(2)->Expanded() && Frames->FrameAt(0)->Expanded());
    QTest::mouseClick(Frames->FrameAt(1)->sHeader, Qt::LeftButton);
    QVERIFY(Frames->FrameAt(1)->Expanded() && Sample->isVisible() && Frames->FrameAt(1)->sHeader->isChecked());
    QCOMPARE(Folds->sFoldList->height(), all + 100 + 190);
    // FixedHeight is the header alone for the stretching folders frame and for a closed frame, and
    // header plus content for an open fixed frame.
    QCOMPARE(Frames->FrameAt(0)->FixedHeight(), 22);
    QCOMPARE(Frames->FrameAt(1)->FixedHeight(), 22 + 261);
    QCOMPARE(Frames->FrameAt(2)->FixedHeight(), 22);
    QCOMPARE(Frames->FrameAt(1)->sHeader->text(), QStringLiteral("Sample"));
    QCOMPARE(Frames->FrameAt(1)->sHeader->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(Frames->FrameAt(1)->sHeader->font().bold());
  }

  void DestroyingTheColumnDestroysTheContents() {
    // The sample content is a child of the column, so destroying the column also destroys it.
    const QPointer<QWidget> content = Sample;
    Frames.reset();
    QVERIFY(content.isNull());
  }

  void CaptionsAndHints_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    // Widgets are found by object name, so the names in these rows must match the controls' object
    // names. The caption is compared for buttons, labels and line edits only, with its spaces
    // included. The mask field starts as "*.*".
    QTest::newRow("sample") << "sSampleChk" << "Search for sample duplicates "
                            << " Search for copies of files or pictures that match the sample file or picture ";
    QTest::newRow("pictures only") << "sPicsOnlyChk" << " Compare pictures only " << " Process only picture files ";
    QTest::newRow("subfolders") << "sSubFoldChk" << " Include subfolders " << " Compare files in subfolders as well ";
    QTest::newRow("visual") << "sPicCompChk" << " Visual similarity comparison "
                            << " Comparing pictures based on their visual resemblance (SLOW)";
    QTest::newRow("tolerance") << "sTolerance" << "" << " Picture similarity tolerance ";
    QTest::newRow("identical") << "sIdenticalLabel" << "Identical" << "";
    QTest::newRow("similar") << "sSimilarLabel" << "Similar" << "";
    QTest::newRow("use mask") << "sFileMaskChk" << " Use file mask " << " Compare only files that match the mask ";
    QTest::newRow("exclude") << "sExcludeChk" << " Exclude" << " Do NOT analyse files that match the mask ";
    QTest::newRow("mask") << "sFileMask" << "*.*" << " File selection mask ";
    QTest::newRow("folders") << "sFoldList" << "" << " List of folders that will be searched ";
  }
  void CaptionsAndHints() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    auto* widget = Frames->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(widget->toolTip(), hint);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) QCOMPARE(button->text(), caption);
    if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), caption);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) QCOMPARE(edit->text(), caption);
    // The tolerance range of 0 to 10 and the 255-character limit of the sample field are checked
    // in every row.
    QCOMPARE(Opts->sTolerance->minimum(), 0);
    QCOMPARE(Opts->sTolerance->maximum(), 10);
    QCOMPARE(Sample->sSampleFile->maxLength(), 255);
  }

  // Every control writes its option; all but the tolerance make the next search scan again.
  void ChangesReachTheEngine_data() {
    // change indexes the changes vector below, so the rows must stay in the same order as its
    // lambdas.
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("rescan");
    // Typed text is saved only after a pause, so those rows poll the settings file with
    // QTRY_COMPARE instead of reading it once.
    QTest::addColumn<bool>("savedAtOnce");  // typed text: once the typing pauses
    QTest::newRow("pictures only") << 0 << true << true;
    QTest::newRow("subfolders") << 1 << true << true;
    QTest::newRow("visual") << 2 << true << true;
    QTest::newRow("tolerance") << 3 << false << true;
    QTest::newRow("use mask") << 4 << true << true;
    QTest::newRow("exclude") << 5 << true << true;
    QTest::newRow("mask text") << 6 << true << false;
    QTest::newRow("sample check") << 7 << true << true;
    QTest::newRow("sample path") << 8 << true << false;
    QTest::newRow("folder mark") << 9 << true << true;
    QTest::newRow("mask text ended by Return") << 10 << true << true;
    QTest::newRow("sample browsed") << 11 << true << true;
  }
  void ChangesReachTheEngine() {
    QFETCH(int, change);
    QFETCH(bool, rescan);
    QFETCH(bool, savedAtOnce);
    TCompOpts& o = Engine->Spec().Options;
    // These options enable the dependent controls, so the visual, use mask and sample check rows
    // each turn their option from true to false.
    o.PicsComp = o.UseFile = o.UseSample = true;  // the dependent controls enabled
    Opts->LoadOptions();
    Sample->LoadOptions();
    // Puts one enabled row in the folder list for the folder mark row to untick.
    Engine->AddFolder(Home->Path());
    Folds->ShowFolders();
    const TCompOpts before = o;
    // The flag is cleared and the settings saved only after setup, so the rescan flag and the
    // saved form reflect the change alone.
    Engine->SetRescanNeeded(false);
    Engine->SaveSettings();
    const std::string saved = Saved();
    const std::string sample = Home->File("sample.txt");
    WriteBytes(sample, "s");  // a sample that no longer exists is not kept
    const std::vector<std::function<void()>> changes{
        [&] { Click(Opts->sPicsOnlyChk); QCOMPARE(o.PicsOnly, !before.PicsOnly); },
        [&] { Click(Opts->sSubFoldChk); QCOMPARE(o.SubFolders, !before.SubFolders); },
        [&] {
          Click(Opts->sPicCompChk);
          QCOMPARE(o.PicsComp, false);
          QVERIFY(!Opts->sTolerance->isEnabled());
        },
        [&] {
          // Each Right key moves the slider by one step, giving the tolerance plus 2.
          QTest::keyClick(Opts->sTolerance, Qt::Key_Right);
          QTest::keyClick(Opts->sTolerance, Qt::Key_Right);
          QCOMPARE(o.Tolerance, before.Tolerance + 2);
        },
        [&] { Click(Opts->sFileMaskChk); QCOMPARE(o.UseFile, false); },
        [&] { Click(Opts->sExcludeChk); QCOMPARE(o.FileEx, true); },
        [&] {
          // The mask is cleared first, so the typed text replaces it.
          Opts->sFileMask->clear();
          QTest::keyClicks(Opts->sFileMask, "*.jpg");
          QCOMPARE(o.FileMask, std::string("*.jpg"));
        },
        [&] { Click(Sample->sSampleChk); QCOMPARE(o.UseSample, false); },
        [&] {
          Sample->sSampleFile->clear();
          QTest::keyClicks(Sample->sSampleFile, QString::fromStdString(sample));
          QCOMPARE(o.SampleFile, sample);
        },
        [&] {
          Folds->sFoldList->item(0)->setCheckState(Qt::Unchecked);
          QCOMPARE(Engine->Spec().Folders[0].Enabled, false);
        },
        [&] {
          // Without clearing, the text is appended to the existing mask. Return commits it, so
          // this row expects the settings to be saved at once.
          QTest::keyClicks(Opts->sFileMask, ";*.png");
          QTest::keyClick(Opts->sFileMask, Qt::Key_Return);
          QCOMPARE(o.FileMask, before.FileMask + ";*.png");
        },
        [&] {
          TDialogAnswerer answerer;
          answerer.File = [&](const TFileDialogRequest&) { return std::optional<std::string>(sample); };
          // The previous answerer is put back right after the click, so later dialogs are not
          // answered with the sample.
          const TDialogAnswerer previous = SetDialogAnswerer(answerer);
          Click(Sample->sBrowseBtn);
          SetDialogAnswerer(previous);
          QCOMPARE(o.SampleFile, sample);
        },
    };
    changes[static_cast<std::size_t>(change)]();
    QCOMPARE(Engine->RescanNeeded(), rescan);
    // In the settings file with the engine still running: a crash later loses nothing.
    const std::string now = FrameSettings(o, Engine->Spec().Folders);
    // Every change must alter the saved form, the tolerance included, even though only the
    // tolerance leaves the rescan flag unset.
    QVERIFY(now != saved);
    // QTRY_COMPARE keeps processing events and retrying until its timeout, so the pause timer of a
    // typed field can fire.
    if (savedAtOnce) QCOMPARE(Saved(), now);
    else QTRY_COMPARE(Saved(), now);
  }

  void LoadingOptionsFillsTheControlsAndChangesNothing_data() {
    QTest::addColumn<bool>("flags");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<QString>("mask");
    QTest::newRow("all on") << true << 7 << "*.png;*.gif";
    QTest::newRow("all off") << false << 0 << "";
  }
  void LoadingOptionsFillsTheControlsAndChangesNothing() {
    QFETCH(bool, flags);
    QFETCH(int, tolerance);
    QFETCH(QString, mask);
    TCompOpts& o = Engine->Spec().Options;
    // Chained assignment sets all five flags alike; the next line flips SubFolders, so that
    // controls bound to the wrong option would show.
    o.SubFolders = o.PicsComp = o.PicsOnly = o.UseFile = o.FileEx = flags;
    o.SubFolders = !flags;  // not all alike, so that swapped controls show
    o.Tolerance = tolerance;
    o.FileMask = mask.toStdString();
    const TCompOpts before = o;
    Engine->SetRescanNeeded(false);
    Opts->LoadOptions();
    QCOMPARE(Opts->sSubFoldChk->isChecked(), !flags);
    QCOMPARE(Opts->sPicCompChk->isChecked(), flags);
    QCOMPARE(Opts->sPicsOnlyChk->isChecked(), flags);
    QCOMPARE(Opts->sFileMaskChk->isChecked(), flags);
    QCOMPARE(Opts->sExcludeChk->isChecked(), flags);
    QCOMPARE(Opts->sTolerance->value(), tolerance);
    QCOMPARE(Opts->sFileMask->text(), mask);
    // The tolerance and its two labels follow PicsComp, and the mask and exclude box follow
    // UseFile. Since both equal flags, all five are enabled only in the all on row.
    for (QWidget* w : std::initializer_list<QWidget*>{Opts->sTolerance, Opts->sIdenticalLabel, Opts->sSimilarLabel,
                                                      Opts->sFileMask, Opts->sExcludeChk})
      QCOMPARE(w->isEnabled(), flags);
    // Filling the controls must neither mark a rescan nor write back the mask or the tolerance.
    QVERIFY(!Engine->RescanNeeded());
    QCOMPARE(o.FileMask, before.FileMask);
    QCOMPARE(o.Tolerance, before.Tolerance);
  }

  void StoredToleranceOutsideTheSliderIsClamped_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("used");
    // A stored 99 becomes 10 and -3 becomes 0. The clamped value is written back into the options
    // without marking a rescan.
    QTest::newRow("above") << 99 << 10;
    QTest::newRow("below") << -3 << 0;
  }
  void StoredToleranceOutsideTheSliderIsClamped() {
    QFETCH(int, stored);
    QFETCH(int, used);
    Engine->Spec().Options.Tolerance = stored;
    Engine->SetRescanNeeded(false);
    Opts->LoadOptions();
    QCOMPARE(Opts->sTolerance->value(), used);
    QCOMPARE(Engine->Spec().Options.Tolerance, used);
    QVERIFY(!Engine->RescanNeeded());
  }

  void MaskOffKeepsTheValues() {
    Engine->Spec().Options.UseFile = true;
    Engine->Spec().Options.FileEx = true;
    Engine->Spec().Options.FileMask = "*.jpg";
    Opts->LoadOptions();
    QVERIFY(Opts->sFileMask->isEnabled() && Opts->sExcludeChk->isEnabled());
    // Unticking the mask check disables the mask and exclude controls but keeps their text, their
    // check and the FileMask and FileEx options. Only UseFile changes, and ticking it again
    // restores the same state.
    Click(Opts->sFileMaskChk);
    QVERIFY(!Opts->sFileMask->isEnabled() && !Opts->sExcludeChk->isEnabled());
    QCOMPARE(Opts->sFileMask->text(), QStringLiteral("*.jpg"));
    QVERIFY(Opts->sExcludeChk->isChecked());
    QCOMPARE(Engine->Spec().Options.FileMask, std::string("*.jpg"));
    QVERIFY(Engine->Spec().Options.FileEx && !Engine->Spec().Options.UseFile);
    Click(Opts->sFileMaskChk);
    QVERIFY(Opts->sFileMask->isEnabled() && Opts->sExcludeChk->isEnabled() && Opts->sExcludeChk->isChecked());
    QCOMPARE(Opts->sFileMask->text(), QStringLiteral("*.jpg"));
    QVERIFY(Engine->Spec().Options.UseFile);

    // The tolerance follows the visual comparison the same way.
    Click(Opts->sPicCompChk);
    // The first click turns the visual comparison on, since it starts off here, and enables the
    // tolerance and both labels; the second click disables them again.
    QVERIFY(Opts->sTolerance->isEnabled() && Opts->sIdenticalLabel->isEnabled() && Opts->sSimilarLabel->isEnabled());
    Click(Opts->sPicCompChk);
    QVERIFY(!Opts->sTolerance->isEnabled() && !Opts->sIdenticalLabel->isEnabled());
    // And the sample path its check box.
    QVERIFY(!Sample->sSampleFile->isEnabled() && !Sample->sBrowseBtn->isEnabled());
    // The sample check starts unticked, so the path field and browse button start disabled;
    // ticking enables both.
    Click(Sample->sSampleChk);
    QVERIFY(Sample->sSampleFile->isEnabled() && Sample->sBrowseBtn->isEnabled());
  }

  void FolderMarks() {
    Engine->AddFolder(Home->Path() + "/a");
    Engine->AddFolder(Home->Path() + "/b");
    Engine->AddFolder(Home->Path() + "/c");
    Engine->Spec().Folders[2].Enabled = false;
    // The flag is cleared after the folders are added, so the check below shows that ShowFolders
    // itself marks no rescan.
    Engine->SetRescanNeeded(false);
    Folds->ShowFolders();
    QVERIFY(!Engine->RescanNeeded());  // filling the list is no change
    QCOMPARE(Folds->sFoldList->count(), 3);
    QCOMPARE(Folds->sFoldList->item(2)->checkState(), Qt::Unchecked);
    // Each folder row is 16 pixels high.
    QCOMPARE(Folds->sFoldList->visualItemRect(Folds->sFoldList->item(0)).height(), 16);

    // Space toggles the current row's box, whichever row the mouse was on.
    Folds->sFoldList->setCurrentRow(1);
    // Space toggles the current row, folder b, which leaves only folder a enabled. The engine
    // marks a rescan, and the list keeps its three rows without being rebuilt.
    QTest::keyClick(Folds->sFoldList, Qt::Key_Space);
    QCOMPARE(Engine->Spec().Folders[1].Enabled, false);
    QVERIFY(Engine->RescanNeeded());
    QCOMPARE(Engine->EnabledFolderCount(), 1);
    QCOMPARE(Folds->sFoldList->count(), 3);
    // Setting a check state from code reaches the engine too, and only for that row's folder.
    Folds->sFoldList->item(2)->setCheckState(Qt::Checked);
    QCOMPARE(Engine->Spec().Folders[2].Enabled, true);
    QCOMPARE(Engine->Spec().Folders[1].Enabled, false);
    // A row the engine does not know (the list out of step) changes nothing.
    Folds->sFoldList->addItem(QStringLiteral("stray"));
    // Row 3 has no folder behind it in the engine, so ticking it adds nothing and touches no
    // folder.
    Folds->sFoldList->item(3)->setCheckState(Qt::Checked);
    QCOMPARE(Engine->Spec().Folders.size(), std::size_t(3));
  }

  void SamplePreview_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QSize>("shown");  // invalid: the picture area is hidden
    // The preview fits the picture in 177 by 177 and keeps its aspect ratio. 40 by 20 becomes 177
    // by 88.5, shown as 88; 10 by 30 becomes 59 by 177. 400 by 200 also gives 88.5, shown as 89
    // when reducing.
    QTest::newRow("small picture enlarged") << "small.png" << true << QSize(177, 88);
    QTest::newRow("tall picture enlarged") << "tall.png" << true << QSize(59, 177);
    QTest::newRow("large picture reduced") << "large.png" << true << QSize(177, 89);
    // The picture area is hidden when the box is unticked, the file is not a picture, it is
    // missing, it only starts like a PNG, or it is a folder with a picture's name.
    QTest::newRow("box unchecked") << "small.png" << false << QSize();
    QTest::newRow("not a picture") << "notes.txt" << true << QSize();
    QTest::newRow("missing picture") << "gone.png" << true << QSize();
    QTest::newRow("damaged picture") << "broken.png" << true << QSize();
    QTest::newRow("folder named like a picture") << "folder.png" << true << QSize();
  }
  void SamplePreview() {
    QFETCH(QString, file);
    QFETCH(bool, checked);
    QFETCH(QSize, shown);
    TTempDir dir;
    WritePng(dir.File("small.png"), NoiseImage(40, 20, 1));
    WritePng(dir.File("tall.png"), NoiseImage(10, 30, 2));
    WritePng(dir.File("large.png"), NoiseImage(400, 200, 3));
    WriteBytes(dir.File("notes.txt"), "text");
    WriteBytes(dir.File("broken.png"), "\x89PNG\r\n\x1a\nnot really");
    // A folder named like a picture, for the row where the path exists but is not a file.
    std::filesystem::create_directory(dir.File("folder.png"));
    const std::string path = dir.File(file.toStdString());
    Engine->Spec().Options.UseSample = checked;
    Engine->Spec().Options.SampleFile = path;
    Engine->SetRescanNeeded(false);
    Sample->LoadOptions();
    // The field and its tooltip both show the full path, and the field is enabled only while the
    // box is ticked.
    QCOMPARE(Sample->sSampleFile->text(), QString::fromStdString(path));
    QCOMPARE(Sample->sSampleFile->toolTip(), QString::fromStdString(path));
    QCOMPARE(Sample->sSampleChk->isChecked(), checked);
    QCOMPARE(Sample->sSampleFile->isEnabled(), checked);
    // The surrounding box is always visible; only the picture label inside it is hidden.
    QVERIFY(Sample->sPictureBox->isVisible());
    QCOMPARE(Sample->sPicture->isVisible(), shown.isValid());
    if (shown.isValid()) {
      QCOMPARE(Sample->sPicture->pixmap().size(), shown);
      // The label keeps a fixed 177 by 177 and centres its pixmap, so a smaller picture sits in
      // the middle.
      QCOMPARE(Sample->sPicture->size(), QSize(177, 177));
      QCOMPARE(Sample->sPicture->alignment(), Qt::AlignCenter);
    }
    // Unticking the box hides the picture again.
    if (checked) {
      // Unticking hides the picture and writes UseSample false into the options.
      Click(Sample->sSampleChk);
      QVERIFY(!Sample->sPicture->isVisible());
      QVERIFY(!Engine->Spec().Options.UseSample);
    }
  }

  void BrowseForTheSample() {
    TTempDir dir;
    WritePng(dir.File("a.png"), NoiseImage(20, 20, 4));
    WritePng(dir.File("b.png"), NoiseImage(20, 20, 5));
    std::vector<TFileDialogRequest> requests;
    std::optional<std::string> answer = dir.File("b.png");
    TDialogAnswerer answerer;
    answerer.File = [&](const TFileDialogRequest& request) {
      requests.push_back(request);
      return answer;
    };
    const TDialogAnswerer previous = SetDialogAnswerer(answerer);
    Engine->Spec().Options.UseSample = true;
    Engine->Spec().Options.SampleFile = dir.File("a.png");
    Sample->LoadOptions();
    // The flag is cleared after LoadOptions, so the rescan checked below comes from the browse
    // alone.
    Engine->SetRescanNeeded(false);

    // Browsing asks for an open dialog, not a save dialog. It offers the current sample's folder,
    // with a trailing slash, and its file name. The chosen file is written to the options and the
    // field, previewed, and marks a rescan.
    Click(Sample->sBrowseBtn);
    QCOMPARE(requests.size(), std::size_t(1));
    QVERIFY(!requests[0].Save);
    QCOMPARE(requests[0].Filter, std::string("All files (*.*)|*.*"));
    QCOMPARE(requests[0].Folder, dir.Path() + "/");
    QCOMPARE(requests[0].FileName, std::string("a.png"));
    QCOMPARE(Engine->Spec().Options.SampleFile, dir.File("b.png"));
    QCOMPARE(Sample->sSampleFile->text(), QString::fromStdString(dir.File("b.png")));
    QVERIFY(Sample->sPicture->isVisible());
    QVERIFY(Engine->RescanNeeded());

    // A path whose folder is gone: the dialog opens where the last choice was made.
    Sample->sSampleFile->setText(QStringLiteral("/no/such/folder/c.png"));
    answer = std::nullopt;
    // The typed path's folder does not exist, so the dialog opens in the folder of the last choice
    // but still offers the typed name. The typed path had already reached the options through the
    // field, so after the cancel it remains there.
    Click(Sample->sBrowseBtn);
    QCOMPARE(requests[1].Folder, dir.Path() + "/");
    QCOMPARE(requests[1].FileName, std::string("c.png"));
    QCOMPARE(Engine->Spec().Options.SampleFile, std::string("/no/such/folder/c.png"));  // cancelled: unchanged
    // Restores the answerer that was in place before this slot.
    SetDialogAnswerer(previous);
  }

  void LongSamplePathIsNeverCut() {
    TTempDir dir;
    std::string folder = dir.Path();
    while (folder.size() < 300) folder += "/" + std::string(60, 'f');
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/sample.png";
    WritePng(path, NoiseImage(20, 20, 7));
    Engine->Spec().Options.UseSample = true;
    Engine->Spec().Options.SampleFile = path;
    // Loading a path longer than the field's limit keeps the option whole and still shows the
    // preview.
    Sample->LoadOptions();
    QCOMPARE(Engine->Spec().Options.SampleFile, path);
    QVERIFY(Sample->sPicture->isVisible());
    // Typing into an empty field still stops at 255 characters.
    Sample->sSampleFile->clear();
    // With the option also cleared, LoadOptions shows an empty field, so the typed 300 characters
    // stop at the limit and 255 reach the option.
    Engine->Spec().Options.SampleFile.clear();
    Sample->LoadOptions();
    QTest::keyClicks(Sample->sSampleFile, QString(300, QLatin1Char('x')));
    QCOMPARE(Engine->Spec().Options.SampleFile, std::string(255, 'x'));
  }

  void SampleNameThatIsNotUtf8SurvivesTheField() {
    TTempDir dir;
    // The name contains a byte that is not valid UTF-8. Passing through the text field must leave
    // the option's bytes exactly as stored, and the preview must still find the file.
    const std::string path = dir.File("caf\xe9.png");
    WritePng(path, NoiseImage(20, 20, 6));
    Engine->Spec().Options.UseSample = true;
    Engine->Spec().Options.SampleFile = path;
    Sample->LoadOptions();
    QCOMPARE(Engine->Spec().Options.SampleFile, path);
    QVERIFY(Sample->sPicture->isVisible());
  }
};

TS_QTEST_MAIN(TFramesTest)
#include "uFramesTest.moc"
