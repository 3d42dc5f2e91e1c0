#pragma once
// The main window: owner of the engine, the side frames and the results view. Every user
// command is an action with a caption, a hint, a shortcut, an enabling rule evaluated when the
// interface is idle, and an effect that runs inside one failure guard.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QTimer>
#include <QTreeWidget>

#include "uMarks.h"
#include "xEngine.h"
#include "xThumber.h"

class QAction;
class QLabel;
class QProgressBar;
class QTabBar;
class QToolButton;
class QWidget;
class TPreview;
class TXFrames;
class TFoldsFrame;
class TSampleFrame;
class TOptsFrame;
class TStorage;

// A byte count as the results show it: "999 Bytes", "0.977 KB", "4.768 MB", "1024 GB".
std::string FormatSize(std::int64_t bytes);
// A packed file time as the results show it: the short date, then the time unless it is midnight.
std::string FormatFileTime(std::uint32_t packed);

// A row of the file list: the record it stands for; rows order by the window's sort state.
class TFileRow : public QTreeWidgetItem {
public:
  TFileRow(TFileData* record, const int& column, const int& direction)
      : Record(record), Column(column), Direction(direction) {}
  bool operator<(const QTreeWidgetItem& other) const override;
  TFileData* Record;

private:
  const int& Column;
  const int& Direction;
};

class TMainForm : public QMainWindow {
  Q_OBJECT

public:
  explicit TMainForm(TStorage& storage);
  ~TMainForm() override;

  // Engine callbacks: the gauge and the title, the status panel; both let pending events run.
  void OnProgress(int percent);
  void OnStatus(const std::string& text);
  void ShowAppHint(const std::string& hint);
  void ShowResults(bool hadError, bool report);
  void RefreshFolders();
  // Loads a session file and shows its groups (Load results without the dialog).
  void OpenSession(const std::string& fileName);
  void ShowCurrentFile();
  void OpenCurrentFile();

  // Results view.
  void sTabControlChange();
  void AddFileRow(TFileData* record);
  void ShowFileInfo(QTreeWidgetItem* row);
  // The marked files of every group.
  int CheckedCount() const;
  // A row's check box changed: the window's mark follows, refused for a reference file.
  void sFileListCheck(QTreeWidgetItem* item);
  // The marks the keep rule gives every group, or the group on show.
  void MarkAllButOne(TKeepRule rule, bool everyGroup);
  void UnmarkAll();
  // The group on show: marked files unmarked and the others marked, as long as one stays.
  void InvertMarks();
  // The rows' check boxes from the marks, and the marked figures in the status bar.
  void ShowMarks();
  void MoveCheckedFiles();
  void RecycleCheckedFiles();
  void sFileListColumnClick(int column);
  void sInfoHeaderClick();
  void SelectTab(int index);
  void SortRows();  // the arrow keys' and ShowResults' way of choosing a group

  // Every action's rule, evaluated at once (the idle timer does so too).
  void UpdateActions();
  // Runs a command inside the failure guard: an exception ends it with an error box.
  void Guarded(const std::function<void()>& command);
  // Runs an action's effect when its rule holds now (indirect triggers: double click, timer).
  void Trigger(QAction* action);

  std::unique_ptr<TEngine> Engine;
  std::string AppFolder;
  std::string AppTitle;
  bool Searching = false;
  bool FirstActivation = true;
  int InfoPanelHeight = 190;
  bool InfoExpanded = true;  // the properties panel
  TFileData* CurrentFile = nullptr;
  int SortColumn = 1;
  int SortDirection = 1;
  // The list is being filled from a group (or the tabs made for the groups): it lets events run
  // after every row, holding on to the group meanwhile.
  bool Filling = false;
  // A move or delete, or loading or saving a session, in progress: the list and the commands on
  // the results are out of reach meanwhile.
  bool Operating = false;
  // A search, an operation or a fill holds on to the results while it lets events run: nothing
  // may start a search, or replace or free the results, until it ends.
  bool ResultsBusy() const;

  QAction *actAddFolder, *actDelFolder, *actClearFolder, *actExecute, *actStop, *actShowFile, *actOpenFile,
      *actFilesMove, *actFilesRecycle, *actView, *actSave, *actOpen, *actSettings, *actHelp, *actAbout, *actTips,
      *actHowTo, *actBrowser, *actConsole, *actExit;
  // Select: by keep rule (indexed by TKeepRule), for every group and for the group on show.
  std::vector<QAction*> actFilesLink;  // hard, symbolic, reflink
  std::array<QAction*, 8> actKeepEveryGroup{}, actKeepThisGroup{};
  QAction *actUnmarkAll = nullptr, *actInvert = nullptr, *actExportCsv = nullptr, *actReferenceFolder = nullptr;
  // The marks of the results on show, kept across tab changes; cleared when the results go.
  TMarks Marks;

  QTabBar* sTabControl = nullptr;
  QTreeWidget* sFileList = nullptr;
  QToolButton* sInfoHeader = nullptr;
  QWidget* sInfoPanel = nullptr;
  QLabel *sNameValue, *sPathValue, *sSizeValue, *sModifiedValue, *sInfoValue;
  TPreview* sPreview = nullptr;
  QLabel* sStatusText = nullptr;
  QLabel* sMarkedText = nullptr;  // how many files are marked, and the bytes they free
  QProgressBar* sGauge = nullptr;
  QTimer TipTimer;
  TThumber Thumber;
  TImageList Thumbs;  // the thumbnails of the rows on show

  TXFrames* Frames = nullptr;
  TFoldsFrame* FoldsFrame = nullptr;
  TSampleFrame* SampleFrame = nullptr;
  TOptsFrame* OptsFrame = nullptr;

  // What the other windows do; set by the program's entry once they exist.
  std::function<void(const std::string& file)> OnViewPicture;
  std::function<bool()> OnSettings;  // the settings dialog, modal; true on OK
  std::function<void(const std::string& topic)> OnHelp;
  std::function<void()> OnAbout, OnTips, OnToggleConsole;
  std::function<bool()> TipsAtStartup;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QAction* MakeAction(const char* caption, const char* hint, QKeySequence shortcut, std::function<bool()> enabled,
                      std::function<void()> effect);
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  QWidget* CreateResultsPanel();
  QWidget* CreateInfoPanel();
  void CreateFrames();
  void ReadLayout();
  void WriteLayout();
  void ShowGauge(bool visible);
  void PumpEvents();
  std::string DialogFolder(const std::string& remembered) const;
  TFileRow* RowAt(int index) const;
  // Runs a move or delete on every checked row's record with progress and the list out of reach,
  // then fills the list again; a failure is logged with the engine's reason.
  // Removes the checked files of the shown group after asking, as one plan of the engine's.
  void RemoveCheckedFiles(TRemovalKind kind, const std::string& destination = "");
  int SelectedFolder() const;  // the folders list's selected index, -1 without one
  void ReloadFrameOptions();
  // Runs `work` (a session loaded or saved) with the gauge shown and the commands on the results
  // out of reach, and gives them back however it ends.
  void Operate(const std::function<void()>& work);
  // The window's end of a search, however the search ended: the engine is told the run is over
  // (one thrown out of never says so itself), the tabs of the released groups go, the searching
  // state and the gauge end and every action takes its rule again.
  void EndSearch();

  void actExecuteExecute();
  void actAddFolderExecute();
  void actDelFolderExecute();
  void actClearFolderExecute();
  void actSaveExecute();
  void actOpenExecute();
  void actSettingsExecute();
  void actViewExecute();
  void actExportCsvExecute();
  void actReferenceFolderExecute();

  TStorage& Store;
  QTimer IdleTimer;
  std::string LastChosenFolder;  // the folder chooser opens where it closed
  // Counts the times the window let the engine replace its results or drop records from them (a
  // search, a load, a removal): a fill that let events run tells by it whether its group may be gone.
  std::uint64_t ResultsVersion = 0;
  struct TRule {
    QAction* Action;
    std::function<bool()> Enabled;
  };
  std::vector<TRule> Rules;
};
