/*
 * Builds and runs the main window of a duplicate-file search. It restores the window's geometry
 * from storage and creates the engine, wiring its progress, status and event-pump hooks back into
 * the window. It then builds the actions, menus, toolbar, side frames, results panel and status
 * bar. Each action carries an enable rule. A 150 ms idle timer re-evaluates every rule, and the
 * rule is checked again at the moment the action runs. The flags Searching, Operating and Filling,
 * together with the engine's running state, form ResultsBusy, which keeps loads, settings and file
 * operations away from records that are still in use. Every command runs inside Guarded, so a
 * failure ends in a message box.
 */
#include "uMain.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>
#include <fstream>

#include "uDialogs.h"
#include "uFolds.h"
#include "uFrame.h"
#include "uFrames.h"
#include "uIcons.h"
#include "uOpts.h"
#include "uPreview.h"
#include "uSample.h"
#include "uSkins.h"
#include "xLog.h"
#include "xReport.h"
#include "xStorage.h"

namespace {

// Used when the storage holds no geometry yet; the minimum also caps how small a stored size may
// shrink the window.
constexpr int DesignedX = 202, DesignedY = 117, DesignedW = 945, DesignedH = 749;
constexpr int MinimumW = 750, MinimumH = 700;
// These two widths are subtracted in resizeEvent, where the gauge gets whatever width is left.
constexpr int StatusPanelWidth = 222;
constexpr int MarkedPanelWidth = 260;

// Converts engine and storage strings, which are std::string, for Qt.
QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Order matters here: the engine exists before the actions whose rules call it. The actions exist
// before the frames, whose folder list shows three of them. The frames and the results panel exist
// before ReadLayout, which walks through them.
TMainForm::TMainForm(TStorage& storage) : Store(storage) {
  // The geometry comes first, before anything is shown.
  Store.OpenSection("MAINFORM", false);
  const int x = Store.ReadInteger("X", DesignedX), y = Store.ReadInteger("Y", DesignedY);
  const int w = Store.ReadInteger("W", DesignedW), h = Store.ReadInteger("H", DesignedH);
  Store.CloseSection();
  setMinimumSize(MinimumW, MinimumH);
  // Stored or designed, the window must be on a screen that exists now (a smaller one, say).
  QRect wanted(x, y, std::max(w, MinimumW), std::max(h, MinimumH));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect room = screen->availableGeometry();
    // Example: on a screen whose available area is 1366x728 at 0,0, the designed 202,117 945x749
    // rect does not fit. The height is bounded to 728 and stays above the 700 minimum. The top is
    // clamped into [0, max(0, 727-728)], so it becomes 0. The left stays 202, inside [0, 420].
    if (!room.contains(wanted)) {
      wanted.setSize(wanted.size().boundedTo(room.size()).expandedTo(QSize(MinimumW, MinimumH)));
      wanted.moveLeft(std::clamp(wanted.left(), room.left(), std::max(room.left(), room.right() - wanted.width())));
      wanted.moveTop(std::clamp(wanted.top(), room.top(), std::max(room.top(), room.bottom() - wanted.height())));
    }
  }
  move(wanted.topLeft());
  resize(wanted.size());

  AppTitle = QApplication::applicationDisplayName().toStdString();
  setWindowTitle(Q(AppTitle));
  setWindowIcon(Icon(TIcon::Application));
  AppFolder = Store.AppFolder();

  // The engine reports through these hooks from inside its own calls, so they must be set before
  // anything can run a search.
  Engine = std::make_unique<TEngine>(Store);
  Engine->SetOnProgress([this](int percent) { OnProgress(percent); });
  Engine->SetOnStatus([this](const std::string& text) { OnStatus(text); });
  Engine->SetOnPumpEvents([this] { PumpEvents(); });
  Engine->SetOnOverwrite([this](const std::string& text) {
    // Yes, No, or (Yes on a second question) every later file too.
    if (MessageBox(this, text, TBoxKind::Confirm, TBoxButtons::YesNo) == TBoxAnswer::No) return TOverwriteAnswer::No;
    return TOverwriteAnswer::Yes;
  });

  // Each rule lambda captures this and dereferences Engine, so these calls must follow its
  // creation.
  CreateActions();
  CreateMenus();
  CreateToolBar();

  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  CreateFrames();
  row->addWidget(Frames);
  row->addWidget(CreateResultsPanel(), 1);
  setCentralWidget(central);

  sStatusText = new QLabel(this);
  sStatusText->setFixedWidth(StatusPanelWidth);
  sGauge = new QProgressBar(this);
  sGauge->setRange(0, 100);
  sGauge->setFormat(QStringLiteral("%p%"));
  sGauge->setTextVisible(true);
  statusBar()->addWidget(sStatusText);
  statusBar()->addWidget(sGauge);
  sMarkedText = new QLabel(this);
  sMarkedText->setObjectName(QStringLiteral("sMarkedText"));
  sMarkedText->setFixedWidth(MarkedPanelWidth);
  statusBar()->addPermanentWidget(sMarkedText);
  statusBar()->setFixedHeight(std::max(19, statusBar()->sizeHint().height()));

  // Starting state: nothing is being searched, operated on or filled, and no file is shown.
  Filling = false;
  ShowGauge(false);
  Searching = false;
  FirstActivation = true;
  InfoPanelHeight = 190;
  sTabControl->hide();
  ShowFileInfo(nullptr);
  SortColumn = 1;
  SortDirection = 1;
  Thumber.Shadows = &ShadowList();

  // The stored frame states are applied only after every frame exists.
  ReadLayout();
  RefreshFolders();

  // An application-wide filter lets eventFilter see key presses in the file list and Enter events
  // from every widget in the window.
  qApp->installEventFilter(this);
  // The tip dialog opens once, half a second after the first activation. Trigger checks its rule
  // first.
  TipTimer.setSingleShot(true);
  TipTimer.setInterval(500);
  connect(&TipTimer, &QTimer::timeout, this, [this] { Trigger(actTips); });
  // The rules are cheap; evaluating them a few times a second keeps every control current.
  connect(&IdleTimer, &QTimer::timeout, this, [this] { UpdateActions(); });
  // The idle timer keeps every control's enabled state current without each command having to
  // update it.
  IdleTimer.start(150);
  UpdateActions();
  sFileList->setFocus();
}

TMainForm::~TMainForm() {
  // The filter is removed first, so no event reaches this window while its members are being torn
  // down.
  qApp->removeEventFilter(this);
  IdleTimer.stop();
  WriteLayout();
  // A field whose editing ends saves the settings through the engine: it ends now, while there is one.
  if (QWidget* focused = focusWidget()) focused->clearFocus();
  // The list rows refer to engine records, so they go before the engine does.
  sFileList->clear();
  Engine.reset();  // writes the options and the folder list, closes the cache
}

// ---------------------------------------------------------------------------------------------
// Actions

QAction* TMainForm::MakeAction(const char* caption, const char* hint, QKeySequence shortcut,
                               std::function<bool()> enabled, std::function<void()> effect) {
  // A hint becomes both the tooltip and the status tip. The status tip is then routed to the
  // status panel by event().
  auto* action = new QAction(QString::fromUtf8(caption), this);
  if (hint) {
    action->setToolTip(QString::fromUtf8(hint));
    action->setStatusTip(QString::fromUtf8(hint));
  }
  // An empty sequence means the action has no shortcut.
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  // Rules keeps one entry per action, pairing it with its enable predicate. UpdateActions walks
  // the entries, and the triggered handler looks its own entry up.
  Rules.push_back({action, std::move(enabled)});
  connect(action, &QAction::triggered, this, [this, action, effect = std::move(effect)] {
    // The idle timer can lag up to 150 ms behind the real state, so a shortcut pressed right after
    // a search starts is stopped here by the fresh check.
    Guarded([&] {
      for (const TRule& rule : Rules)
        if (rule.Action == action && !rule.Enabled()) return;  // re-evaluated at the moment it runs
      effect();
    });
  });
  return action;
}

void TMainForm::CreateActions() {
  // These shared predicates are copied into each MakeAction call. idle means no engine run and no
  // search; hasFile needs a current file and no operation or search; hasChecked needs at least one
  // checked file and idle results.
  const auto idle = [this] { return !Engine->IsRunning() && !Searching; };
  const auto hasFile = [this] { return CurrentFile != nullptr && !Operating && !Searching; };
  const auto hasChecked = [this] { return CheckedCount() > 0 && !ResultsBusy(); };
  actAddFolder = MakeAction("&Add Folder ...", " Choose folder to analyse ", QKeySequence(Qt::CTRL | Qt::Key_F), idle,
                            [this] { actAddFolderExecute(); });
  actDelFolder = MakeAction(
      "&Remove", " Remove selected folder from the folders list ", {},
      [this] { return !Engine->IsRunning() && !Searching && FoldsFrame && SelectedFolder() >= 0; },
      [this] { actDelFolderExecute(); });
  actClearFolder = MakeAction(
      "&Clear Folders", " Remove all folders from the Folders list ", {},
      [this] { return !Engine->Spec().Folders.empty() && !Engine->IsRunning() && !Searching; },
      [this] { actClearFolderExecute(); });
  actExecute = MakeAction(
      "&Start", " Start searching ", QKeySequence(Qt::Key_F9),
      [this] {
        // Start needs at least one enabled folder and idle results. When the sample option is on,
        // the sample file must also exist, which access with F_OK tests.
        if (Engine->EnabledFolderCount() < 1 || ResultsBusy()) return false;
        return !Engine->Spec().Options.UseSample || ::access(Engine->Spec().Options.SampleFile.c_str(), F_OK) == 0;
      },
      [this] { actExecuteExecute(); });
  // The rule is also kept for the check made at trigger time; UpdateActions sets the enabled state
  // of this action itself.
  actStop = MakeAction("&Stop", " Stop searching ", {}, [this] { return Engine->IsRunning(); }, [this] { Engine->Stop(); });
  actShowFile = MakeAction("&Show", " Show selected file in Explorer ", {}, hasFile, [this] { ShowCurrentFile(); });
  actOpenFile = MakeAction("&Open", " Open the selected file ", {}, hasFile, [this] { OpenCurrentFile(); });
  actFilesMove = MakeAction("&Move", " Move selected files to a folder ", QKeySequence(Qt::SHIFT | Qt::Key_Delete),
                            hasChecked, [this] { MoveCheckedFiles(); });
  actFilesRecycle = MakeAction("&Delete", " Delete selected files to recycle bin ",
                               QKeySequence(Qt::CTRL | Qt::Key_Delete), hasChecked, [this] { RecycleCheckedFiles(); });
  // Replacing the marked files by links to the copy each group keeps.
  const std::pair<const char*, TRemovalKind> links[] = {{"&Hard links", TRemovalKind::HardLink},
                                                        {"&Symbolic links", TRemovalKind::SymbolicLink},
                                                        {"&Reflinks", TRemovalKind::Reflink}};
  // The binding is copied into an init-capture because structured bindings cannot be captured by
  // lambdas before C++20.
  for (const auto& [caption, kind] : links)
    actFilesLink.push_back(MakeAction(caption, " Replace the marked files by links to the copy their group keeps ", {},
                                      hasChecked, [this, kind = kind] { RemoveCheckedFiles(kind); }));
  actView = MakeAction(
      "&View file", " View selected picture in viewer ", {},
      [this] {
        return OnViewPicture && CurrentFile != nullptr && !Searching && !Operating &&
               TEngine::IsPicture(CurrentFile->FileName);
      },
      [this] { actViewExecute(); });
  actSave = MakeAction(
      "&Save results ...", " Save search resutls ", QKeySequence(Qt::CTRL | Qt::Key_S),
      [this] { return Engine->GroupCount() >= 1 && !ResultsBusy(); }, [this] { actSaveExecute(); });
  // Loading replaces the records a search, an operation or a fill works on: never during one.
  actOpen = MakeAction(
      "&Load results ...", " Load previously saved search results ", QKeySequence(Qt::CTRL | Qt::Key_O),
      [this] { return !ResultsBusy(); }, [this] { actOpenExecute(); });
  // The windows behind these come with their own hooks; without one the action stays disabled.
  // Confirmed settings rebuild the list: never while something holds on to the results.
  actSettings = MakeAction(
      "Se&ttings ...", " Editing of advanced settings ", {}, [this] { return OnSettings && !ResultsBusy(); },
      [this] { actSettingsExecute(); });
  actHelp = MakeAction("Help &Contents ...", " Show help contents ", QKeySequence(Qt::Key_F1),
                       [this] { return static_cast<bool>(OnHelp); }, [this] { OnHelp(""); });
  actAbout = MakeAction("&About ...", nullptr, {}, [this] { return static_cast<bool>(OnAbout); }, [this] { OnAbout(); });
  actTips = MakeAction("&Tip of the Day ...", " Show the \"Tip of the Day\" dialog", {},
                       [this] { return static_cast<bool>(OnTips); }, [this] { OnTips(); });
  actHowTo = MakeAction("H&owTo ...", " Open \"How to ...\" section of the help ", {},
                        [this] { return static_cast<bool>(OnHelp); }, [this] { OnHelp("a3_00_00.htm"); });
  actBrowser = MakeAction("&Browser", " Open picture browser window ", QKeySequence(Qt::Key_F2), [] { return true; }, [] {});
  actConsole = MakeAction("Console", " Show / Hide Console ", QKeySequence(Qt::Key_F5),
                          [this] { return static_cast<bool>(OnToggleConsole); }, [this] { OnToggleConsole(); });
  const auto hasResults = [this] { return Engine->GroupCount() > 0 && !ResultsBusy(); };
  // The current tab must index an existing group; a tab bar whose index is -1 or stale leaves this
  // group's actions disabled.
  const auto hasGroup = [this] {
    return sTabControl && sTabControl->currentIndex() >= 0 && sTabControl->currentIndex() < Engine->GroupCount() &&
           !ResultsBusy();
  };
  // The captions are matched to TKeepRule by position: i is cast to the rule, so their order must
  // follow the enumerators.
  const char* const keepCaptions[] = {"Newest",       "Oldest",       "Largest",      "Smallest",
                                      "Shortest path", "Longest path", "Best quality", "First folder"};
  for (std::size_t i = 0; i < actKeepEveryGroup.size(); ++i) {
    const auto rule = static_cast<TKeepRule>(i);
    // Each rule yields two actions. The true flag applies it to every group, the false flag only
    // to the group whose tab is current.
    actKeepEveryGroup[i] = MakeAction(keepCaptions[i], " Mark every file of every group but the one this rule keeps ",
                                      {}, hasResults, [this, rule] { MarkAllButOne(rule, true); });
    actKeepThisGroup[i] = MakeAction(keepCaptions[i], " Mark every file of this group but the one this rule keeps ", {},
                                     hasGroup, [this, rule] { MarkAllButOne(rule, false); });
  }
  actUnmarkAll = MakeAction("Unmark all", " Unmark the files of every group ", {}, hasResults, [this] { UnmarkAll(); });
  actInvert = MakeAction("Invert", " Mark the unmarked files of this group and unmark the marked ones ", {}, hasGroup,
                         [this] { InvertMarks(); });
  actExportCsv = MakeAction("Export as CSV...", " Save the duplicates as a table for spreadsheets ", {}, hasResults,
                            [this] { actExportCsvExecute(); });
  actReferenceFolder = MakeAction(
      "Reference folder", " Keep the files of the selected folder: they are never marked, moved or deleted ", {},
      [this] { return FoldsFrame && SelectedFolder() >= 0 && !ResultsBusy(); },
      [this] { actReferenceFolderExecute(); });
  // Qt flips a checkable action's state before emitting triggered, so actReferenceFolderExecute
  // reads the new state. UpdateActions keeps it in step with the selected folder's Reference flag.
  actReferenceFolder->setCheckable(true);
  // Exit has no rule: it is always enabled, and a running search is stopped by closeEvent.
  actExit = new QAction(QStringLiteral("E&xit"), this);
  connect(actExit, &QAction::triggered, this, &QWidget::close);

  const std::pair<QAction*, TIcon> icons[] = {
      {actAddFolder, TIcon::AddFolder}, {actDelFolder, TIcon::RemoveFolder}, {actClearFolder, TIcon::ClearFolders},
      {actExecute, TIcon::Start},       {actStop, TIcon::Stop},              {actShowFile, TIcon::ShowFile},
      {actOpenFile, TIcon::OpenFile},   {actFilesMove, TIcon::Move},         {actFilesRecycle, TIcon::Delete},
      {actSave, TIcon::SaveResults},    {actOpen, TIcon::LoadResults},       {actSettings, TIcon::Settings},
      {actHelp, TIcon::Help},           {actAbout, TIcon::About},            {actTips, TIcon::Tips},
      {actHowTo, TIcon::HowTo},         {actConsole, TIcon::Console},        {actExit, TIcon::Exit}};
  // Only the actions listed here get an icon; the link, keep and mark actions show text only.
  for (const auto& [action, icon] : icons) action->setIcon(Icon(icon));
  // Shortcuts work wherever the focus is in this window, menus or not.
  for (QAction* action : {actView, actBrowser, actConsole}) addAction(action);
  actStop->setEnabled(false);
}

void TMainForm::CreateMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addActions({actOpen, actSave, actExportCsv});
  file->addSeparator();
  file->addAction(actSettings);
  file->addSeparator();
  file->addAction(actExit);
  QMenu* folders = menuBar()->addMenu(QStringLiteral("Fol&ders"));
  folders->addActions({actAddFolder, actDelFolder});
  folders->addSeparator();
  folders->addAction(actClearFolder);
  QMenu* search = menuBar()->addMenu(QStringLiteral("&Search"));
  search->addActions({actExecute, actStop});
  QMenu* duplicates = menuBar()->addMenu(QStringLiteral("Du&plicates"));
  duplicates->addActions({actFilesMove, actFilesRecycle});
  // The submenu is filled from the whole vector through a QList built from the iterator range.
  duplicates->addMenu(QStringLiteral("Replace by &link"))->addActions({actFilesLink.begin(), actFilesLink.end()});
  duplicates->addSeparator();
  duplicates->addActions({actOpenFile, actShowFile});
  QMenu* select = menuBar()->addMenu(QStringLiteral("Se&lect"));
  QMenu* keep = select->addMenu(QStringLiteral("Mark all but one"));
  keep->addMenu(QStringLiteral("to every group"))->addActions({actKeepEveryGroup.begin(), actKeepEveryGroup.end()});
  keep->addMenu(QStringLiteral("to this group"))->addActions({actKeepThisGroup.begin(), actKeepThisGroup.end()});
  select->addActions({actUnmarkAll, actInvert});
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addActions({actHelp, actTips, actHowTo});
  help->addSeparator();
  help->addAction(actAbout);
  // Hints reach the user only through the status panel, never as tooltips inside menus.
  for (QMenu* menu : {file, folders, search, duplicates, select, help}) menu->setToolTipsVisible(false);
}

void TMainForm::CreateToolBar() {
  QToolBar* bar = addToolBar(QStringLiteral("Tools"));
  bar->setObjectName(QStringLiteral("sToolBar"));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setIconSize(QSize(24, 24));
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // Hiding the toggle action means the bar cannot be switched off from the window's context menu.
  bar->toggleViewAction()->setVisible(false);
  const auto add = [bar](QAction* action, const QString& caption = QString()) {
    // A tool button shows its action's icon text, which the menus never do.
    if (!caption.isEmpty()) action->setIconText(caption);
    auto* button = new QToolButton(bar);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Every tool button has the same fixed size, whatever its caption's length.
    button->setFixedSize(76, 44);
    button->setAutoRaise(true);
    bar->addWidget(button);
  };
  add(actAddFolder, QStringLiteral("Add Folder"));
  add(actDelFolder);
  bar->addSeparator();
  add(actExecute);
  add(actStop);
  bar->addSeparator();
  add(actFilesMove);
  add(actFilesRecycle);
  bar->addSeparator();
  add(actSettings, QStringLiteral("Settings"));
  add(actHelp, QStringLiteral("Help"));
}

void TMainForm::UpdateActions() {
  for (const TRule& rule : Rules) {
    // Any other action follows its rule. For actStop, the engine's running state is applied
    // directly below.
    if (rule.Action == actStop) continue;  // follows the search exactly (see actExecuteExecute)
    rule.Action->setEnabled(rule.Enabled());
  }
  actStop->setEnabled(Engine->IsRunning());
  const int folder = SelectedFolder();
  const auto& folders = Engine->Spec().Folders;
  // The list row is checked against the folder vector, because the two can differ for a moment
  // after a change.
  actReferenceFolder->setChecked(folder >= 0 && folder < static_cast<int>(folders.size()) &&
                                 folders[static_cast<std::size_t>(folder)].Reference);
  // The list and the tabs are frozen while a search or an operation may replace the records they
  // show.
  if (sFileList) sFileList->setEnabled(!Searching && !Operating);
  if (sTabControl) sTabControl->setEnabled(!Searching && !Operating);
}

// True while anything reads or rebuilds the result records. Actions that would replace or change
// them stay disabled.
bool TMainForm::ResultsBusy() const { return Searching || Operating || Filling || Engine->IsRunning(); }

// Catches anything a command throws, so the exception never leaves the Qt slot that ran it. A
// standard exception also gives back an override cursor before its message is shown.
void TMainForm::Guarded(const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& failure) {
    QApplication::restoreOverrideCursor();
    FailureBox(this, failure.what());
  } catch (...) {
    FailureBox(this, "Unexpected failure");
  }
}

// The rules are refreshed first, because the idle timer may not have run since the state changed.
void TMainForm::Trigger(QAction* action) {
  UpdateActions();
  if (action->isEnabled()) action->trigger();
}

// ---------------------------------------------------------------------------------------------
// Progress and status

void TMainForm::PumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TMainForm::OnProgress(int percent) {
  // The title is rewritten only when the percentage changes, and only while the gauge is on show.
  if (sGauge->value() != percent) {
    sGauge->setValue(percent);
    if (sGauge->isVisible()) setWindowTitle(Q(AppTitle) + " - " + QString::number(percent) + " %");
  }
  // The engine calls this from inside its own work on this thread. Pumping events keeps the window
  // painting and lets a click on Stop reach Engine->Stop meanwhile.
  PumpEvents();
}

void TMainForm::OnStatus(const std::string& text) {
  // The leading space keeps the text off the panel's edge.
  sStatusText->setText(QLatin1Char(' ') + Q(text));
  PumpEvents();
}

void TMainForm::ShowAppHint(const std::string& hint) {
  // While a search runs, its status stays in the panel and mouse hints do not overwrite it.
  if (!Searching) OnStatus(hint);
}

void TMainForm::ShowGauge(bool visible) {
  sGauge->setVisible(visible);
  // The title shows the percentage only while the gauge does.
  if (!visible) setWindowTitle(Q(AppTitle));
}

// ---------------------------------------------------------------------------------------------
// Window events

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Example: with a bar contents width of 945 and a bar height of 19, the gauge gets
  // 945-222-260-19-16 = 428 pixels. A narrow window gives 0, never a negative width.
  const int width =
      statusBar()->contentsRect().width() - StatusPanelWidth - MarkedPanelWidth - statusBar()->height() - 16;
  sGauge->setFixedWidth(std::max(0, width));
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Closing never waits: a running search is asked to stop and the program ends after it.
  if (Engine->IsRunning()) Engine->Stop();
  event->accept();
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Only the first activation counts. The TipsAtStartup hook, when set, decides whether the
  // delayed tip dialog appears.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && FirstActivation) {
    FirstActivation = false;
    if (TipsAtStartup && TipsAtStartup()) TipTimer.start();
  }
}

bool TMainForm::event(QEvent* event) {
  // Hints go to the status panel, not to Qt's temporary message over the whole bar.
  if (event->type() == QEvent::StatusTip) {
    ShowAppHint(static_cast<QStatusTipEvent*>(event)->tip().toStdString());
    return true;
  }
  return QMainWindow::event(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == sFileList && event->type() == QEvent::KeyPress) {
    // Left and Right go through the groups.
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Both keys are consumed, so the list never moves on them itself. The step of -1 or +1 from
    // the current tab goes to SelectTab.
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
      Guarded([&] { SelectTab(sTabControl->currentIndex() + (key == Qt::Key_Left ? -1 : 1)); });
      return true;
    }
  }
  // The hint of the control under the mouse pointer, for controls without a status tip.
  if (event->type() == QEvent::Enter && watched->isWidgetType()) {
    // Only widgets of this window count, so dialogs over it never write to the panel. Widgets with
    // a status tip are left to the StatusTip event.
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() == this && !widget->toolTip().isEmpty() && widget->statusTip().isEmpty())
      ShowAppHint(widget->toolTip().toStdString());
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Layout persistence

void TMainForm::ReadLayout() {
  Store.OpenSection("MAINFORM", false);
  // Skin, hue and saturation, except on the first run of a new build.
  ReadSkinSettings(Store, Store.NewBuild());
  for (int i = 0; i < Frames->FrameCount(); ++i) {
    TXFrame* frame = Frames->FrameAt(i);
    // Frames are stored by position as F0, F1 and so on; a missing key keeps the frame's current
    // state. Reordering the frames in CreateFrames would apply the stored states to other frames.
    frame->SetExpanded(Store.ReadBool("F" + std::to_string(i), frame->Expanded()));
  }
  const bool infoExpanded = Store.ReadBool("FInf", true);
  Store.CloseSection();
  // The header click toggles the panel, so it runs only when the stored state is collapsed.
  if (!infoExpanded) sInfoHeaderClick();
}

void TMainForm::WriteLayout() {
  Store.OpenSection("MAINFORM", true);
  // The stored values feed the constructor's X, Y, W and H reads on the next start.
  Store.WriteInteger("X", x());
  Store.WriteInteger("Y", y());
  Store.WriteInteger("W", width());
  Store.WriteInteger("H", height());
  WriteSkinSettings(Store);
  for (int i = 0; i < Frames->FrameCount(); ++i) Store.WriteBool("F" + std::to_string(i), Frames->FrameAt(i)->Expanded());
  Store.WriteBool("FInf", InfoExpanded);
  Store.CloseSection();
}

// ---------------------------------------------------------------------------------------------
// Commands

std::string TMainForm::DialogFolder(const std::string& remembered) const {
  // Example: with nothing remembered and a read-only program folder, HOME is used. Without HOME,
  // the program folder is used anyway.
  if (!remembered.empty()) return remembered;
  // The program's folder when one may write there (portable use), else the home folder.
  if (::access(AppFolder.c_str(), W_OK) == 0) return AppFolder;
  const char* home = std::getenv("HOME");
  return home ? home : AppFolder;
}

void TMainForm::actExecuteExecute() {
  if (Engine->EnabledFolderCount() < 1) return;
  // The rows refer to records the search is about to release.
  ShowFileInfo(nullptr);
  sFileList->clear();
  {
    // Whatever happens from here on (an exception included, which the failure guard shows), the
    // window leaves the searching state.
    struct TSearchEnd {
      TMainForm& Form;
      ~TSearchEnd() { Form.EndSearch(); }
    } end{*this};
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ShowGauge(true);
    Searching = true;
    // These actions are disabled right away, not at the next timer tick, so they cannot be clicked
    // during the first pumped events.
    for (QAction* action : {actExecute, actAddFolder, actDelFolder, actSettings, actClearFolder}) action->setEnabled(false);
    UpdateActions();
    // It comes after UpdateActions, which would disable Stop, because the engine is not running
    // until Execute starts.
    actStop->setEnabled(true);
    PumpEvents();
    // The version is bumped and the marks cleared each time the records are replaced, here and on
    // a load, because the old marks belong to the old records.
    ++ResultsVersion;
    Marks.Clear();
    // A failure, or a stop (which still gives the groups found so far), leaves its message.
    Engine->Execute();
    if (!Engine->LastError().empty()) LogWarning(Engine->LastError());
  }
  // A stopped search reports and shows what it found, without the completion box.
  ShowResults(!Engine->LastError().empty(), true);
  UpdateActions();
}

void TMainForm::EndSearch() {
  if (Engine->IsRunning()) Engine->Stop();
  // Tab-change signals are held back while the tabs are removed, so no change handler runs on a
  // shrinking tab set.
  const QSignalBlocker quiet(sTabControl);
  while (sTabControl->count() > 0) sTabControl->removeTab(0);
  sTabControl->hide();
  Searching = false;
  ShowGauge(false);
  QApplication::restoreOverrideCursor();
  actStop->setEnabled(false);
  UpdateActions();
}

void TMainForm::ShowResults(bool hadError, bool report) {
  ShowFileInfo(nullptr);
  sFileList->clear();
  const int n = Engine->GroupCount();
  // The blocker lasts to the end of the method. setCurrentIndex below emits nothing, which is why
  // sTabControlChange is called by hand.
  const QSignalBlocker blocker(sTabControl);
  {
    // The tabs are made for these n groups while events run: nothing may replace them meanwhile.
    struct TMade {
      TMainForm& Form;
      bool Was;
      // Filling goes back to its earlier value rather than to false, so a fill nested inside
      // another keeps the outer one busy. The rules are refreshed even after an exception.
      ~TMade() {
        Form.Filling = Was;
        Form.UpdateActions();
      }
    } made{*this, Filling};
    Filling = true;
    if (report) {
      const std::string text = std::to_string(n) + " duplicates groups found";
      OnStatus(text);
      LogInfo(text);
    }
    while (sTabControl->count() > 0) sTabControl->removeTab(0);
    // The tab bar is shown only for two or more groups. With one group it stays hidden, but tab 0
    // still exists and selects that group.
    sTabControl->setVisible(n > 1);
    // Events run while Filling is set, so ResultsBusy keeps loads, settings and marking away from
    // the groups being listed.
    PumpEvents();
    // Example: three groups give the tabs " 1 ", " 2 " and " 3 ".
    for (int i = 0; i < n; ++i) sTabControl->addTab(QStringLiteral(" %1 ").arg(i + 1));
  }
  if (n > 0) {
    sTabControl->setCurrentIndex(0);
    sTabControlChange();
    if (report && !hadError)
      MessageBox(this, std::to_string(n) + " duplicate groups found!", TBoxKind::Information);
  } else if (report && !hadError) {
    MessageBox(this, "No duplicates found!", TBoxKind::Information);
  }
}

void TMainForm::actAddFolderExecute() {
  const std::optional<std::string> chosen = ChooseFolder(this, DialogFolder(LastChosenFolder), false);
  if (!chosen) return;
  // The chosen folder is remembered for the next dialog, and the folder list is saved at once.
  LastChosenFolder = *chosen;
  Engine->AddFolder(*chosen);
  Engine->SaveSettings();
  RefreshFolders();
}

void TMainForm::actClearFolderExecute() {
  if (MessageBox(this, "You are about to remove all folders from the list.\n\rProceed?", TBoxKind::Warning,
                 TBoxButtons::YesNo) != TBoxAnswer::Yes)
    return;
  Engine->Spec().Folders.clear();
  // With its folders gone, the engine must scan again on the next search.
  Engine->SetRescanNeeded(true);
  Engine->SaveSettings();
  RefreshFolders();
}

// Description and pattern alternate, separated by bars, in the form ChooseFile takes.
static const char* const SessionFilter = "Session Files (*.tsn)|*.tsn|All Files (*.*)|*.*";

void TMainForm::actSaveExecute() {
  TFileDialogRequest request;
  request.Save = true;
  request.Filter = SessionFilter;
  request.DefaultSuffix = "tsn";
  request.Folder = DialogFolder("");
  const std::optional<std::string> chosen = ChooseFile(this, request);
  if (!chosen) return;
  // Operating is set during the save. A failure goes to the log, not to a box.
  Operate([&] {
    if (!Engine->SaveSession(*chosen)) LogError(Engine->LastError());
  });
}

void TMainForm::actOpenExecute() {
  TFileDialogRequest request;
  request.Filter = SessionFilter;
  request.Folder = DialogFolder("");
  const std::optional<std::string> chosen = ChooseFile(this, request);
  if (chosen) OpenSession(*chosen);
}

void TMainForm::OpenSession(const std::string& fileName) {
  // The check is repeated here because this method can also be called without the action.
  if (ResultsBusy()) return;
  // The rows refer to records the load replaces.
  ShowFileInfo(nullptr);
  sFileList->clear();
  Operate([&] {
    ++ResultsVersion;
    Marks.Clear();
    if (!Engine->LoadSession(fileName)) LogError(Engine->LastError());
  });
  // A loaded session brings its own options and folders, so the Options frame and the folder list
  // are refreshed from the engine.
  ReloadFrameOptions();
  RefreshFolders();
  // With report false, the load gives no status line and no message box, whatever hadError says.
  ShowResults(true, false);
}

void TMainForm::Operate(const std::function<void()>& work) {
  // The destructor restores the idle state even when work throws, and hides the gauge that was
  // shown for the work.
  struct TDone {
    TMainForm& Form;
    ~TDone() {
      Form.ShowGauge(false);
      Form.Operating = false;
      Form.UpdateActions();
    }
  } done{*this};
  Operating = true;
  UpdateActions();
  ShowGauge(true);
  work();
}

void TMainForm::actSettingsExecute() {
  // A copy is taken before the dialog, to compare the marking rules it may change.
  const TMarkRules rules = Engine->MarkRules();
  if (!OnSettings()) return;
  // Confirmed settings are kept at once, the look with them.
  Engine->SaveSettings();
  WriteLayout();
  Engine->ApplySettings();
  // New marking rules mark the groups again as they say; otherwise the user's marks stay.
  const TMarkRules now = Engine->MarkRules();
  // Only the picture-quality and file-age rules are compared. A change in either clears every
  // mark; otherwise the user's marks stay.
  if (now.PicQuality != rules.PicQuality || now.FileOlder != rules.FileOlder) Marks.Clear();
  // The groups are listed again without a report, since the settings can change how they look.
  ShowResults(false, false);
}

void TMainForm::actViewExecute() {
  // Its rule guarantees a current file and a set viewer hook, and the rule is checked again just
  // before this runs.
  OnViewPicture(CurrentFile->FileName);
}

void TMainForm::actExportCsvExecute() {
  TFileDialogRequest request;
  request.Save = true;
  request.Filter = "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*";
  request.DefaultSuffix = "csv";
  request.Folder = DialogFolder("");
  const std::optional<std::string> chosen = ChooseFile(this, request);
  if (!chosen) return;
  // Each cell's marked state comes from Marks, looked up for the group's item at that index.
  const std::string table =
      GroupsAsCsv(*Engine, [this](const TGroup& group, int index) { return Marks.Marked(group.Items(index)); });
  // Binary mode writes the table's line endings unchanged; trunc replaces an existing file.
  std::ofstream out(*chosen, std::ios::binary | std::ios::trunc);
  out << table;
  out.close();
  // Checked after close, so a failure to open, to write or to flush all end in this message.
  if (!out) MessageBox(this, "Cannot create file \"" + *chosen + "\".", TBoxKind::Error);
}

void TMainForm::ShowCurrentFile() {
  if (CurrentFile) Engine->ShowInFolder(CurrentFile->FileName);
}

void TMainForm::OpenCurrentFile() {
  if (CurrentFile) Engine->OpenFile(CurrentFile->FileName);
}

// ---------------------------------------------------------------------------------------------
// Side frames

void TMainForm::CreateFrames() {
  Frames = new TXFrames(this);
  // The side column keeps one fixed width, and the results panel takes the rest of the row.
  Frames->setFixedWidth(TXFrames::ColumnWidth);
  FoldsFrame = Frames->AddFrame<TFoldsFrame>("Folders", TIcon::Folders, *Engine);
  QListWidget* list = FoldsFrame->sFoldList;
  // A right click on the folder list shows the actions added to it. The two separators are actions
  // owned by the list.
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* line = new QAction(list);
  line->setSeparator(true);
  auto* lineAfter = new QAction(list);
  lineAfter->setSeparator(true);
  list->addActions({actAddFolder, line, actDelFolder, lineAfter, actReferenceFolder});
  // The frames are added in a fixed order, and that order sets the F0, F1, ... keys used by
  // ReadLayout and WriteLayout.
  SampleFrame = Frames->AddFrame<TSampleFrame>("Sample", TIcon::Sample, *Engine);
  SampleFrame->LoadOptions();
  OptsFrame = Frames->AddFrame<TOptsFrame>("Options", TIcon::Options, *Engine);
  OptsFrame->LoadOptions();
}

int TMainForm::SelectedFolder() const {
  if (!FoldsFrame) return -1;
  const QList<QListWidgetItem*> selected = FoldsFrame->sFoldList->selectedItems();
  // The row of the first selected item is used, or -1 when nothing is selected or there is no
  // folder frame.
  return selected.isEmpty() ? -1 : FoldsFrame->sFoldList->row(selected.first());
}

void TMainForm::ReloadFrameOptions() {
  if (OptsFrame) OptsFrame->LoadOptions();
}

void TMainForm::RefreshFolders() {
  if (FoldsFrame) FoldsFrame->ShowFolders();
}

void TMainForm::actReferenceFolderExecute() {
  // The new checked state is read here, because Qt has already toggled the action.
  FoldsFrame->SetReference(SelectedFolder(), actReferenceFolder->isChecked());
  // The records of the folder changed with it: their marks go, and the rows show what they are now.
  Marks.Prune(*Engine);
  sTabControlChange();
}

void TMainForm::actDelFolderExecute() {
  const int index = SelectedFolder();
  // Nothing is saved or refreshed when there is no selection or the engine refuses the deletion.
  if (index < 0 || !Engine->DeleteFolder(index)) return;
  Engine->SaveSettings();
  RefreshFolders();
}
