// The results view of the main window: the group tabs, the file list with its check marks,
// the properties panel with the preview, and the moves and deletes of checked rows.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QDate>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

#include "uDialogs.h"
#include "uIcons.h"
#include "uMain.h"
#include "uPicture.h"
#include "uPreview.h"
#include "xLog.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }


// value rounded to three decimals, written without trailing zeros: "0.977", "1.5", "1".
std::string ThreeDecimals(double value) {
  char text[64];
  // Rounds to thousandths before printing. Example: 1000 bytes gives 1000/1024 = 0.9765625, then
  // nearbyint(976.5625) = 977, printed as "0.977".
  std::snprintf(text, sizeof text, "%.3f", std::nearbyint(value * 1000) / 1000);
  std::string result = text;
  while (result.back() == '0') result.pop_back();
  if (result.back() == '.') result.pop_back();
  return result;
}

// Counts the digits of the rounded value, e.g. 999.6 rounds to 1000 and gives 4. A negative value
// also counts its minus sign.
int DecimalDigits(double value) { return static_cast<int>(std::to_string(static_cast<long long>(std::nearbyint(value))).size()); }

struct TColumn {
  const char* Caption;
  int Width;
  int Minimum;
};
// The score column shows only with a group of pictures.
constexpr TColumn Columns[] = {{"  File ", 256, 96}, {"  Size ", 96, 64}, {"  Modified  ", 128, 0}, {"  Path", 64, 64},
                               {"  Score ", 64, 48}};
// Index of the fifth entry in Columns, the Score column.
constexpr int ScoreColumn = 4;

// How alike a member is to its group's first member, for the window: "97.31", with the
// orientation that matched.
QString ScoreText(const TPictureVerdict& verdict) {
  QString text = QString::number(static_cast<double>(verdict.Score), 'f', 2);
  // An orientation is named only when it is not orOriginal, e.g. "97.31 (name)".
  if (verdict.Orientation != orOriginal) text += QStringLiteral(" (%1)").arg(QLatin1String(OrientationName(verdict.Orientation)));
  return text;
}

// A member's verdict against its group's first member, where it has one.
std::optional<TPictureVerdict> VerdictOf(const TEngine& engine, const TFileData& record) {
  if (record.Group)
    for (int i = 1; i < record.Group->Count(); ++i)
      if (record.Group->Items(i) == &record) return engine.MemberVerdict(*record.Group, i);
  return std::nullopt;
}

}  // namespace

std::string FormatSize(std::int64_t bytes) {
  // Rounding is to the nearest, halves to even (the default floating-point mode).
  if (std::to_string(bytes).size() < 4) return std::to_string(bytes) + " Bytes";
  const double k = static_cast<double>(bytes) / 1024;
  // The digit test rounds first, so a value such as 999.9996 counts as 1000 and moves to the next
  // unit.
  if (DecimalDigits(k) < 4) return ThreeDecimals(k) + " KB";
  const double m = static_cast<double>(bytes) / 1048576;
  if (DecimalDigits(m) < 4) return ThreeDecimals(m) + " MB";
  // There is no unit above GB: 1 TiB shows as "1024 GB".
  return ThreeDecimals(static_cast<double>(bytes) / 1073741824) + " GB";
}

std::string FormatFileTime(std::uint32_t packed) {
  // DOS packed layout: years since 1980 from bit 25, month in bits 21 to 24, day in bits 16 to 20,
  // hour in bits 11 to 15, minute in bits 5 to 10, and seconds halved in bits 0 to 4. A field
  // value of 29 therefore means 58 seconds.
  const QDate date(1980 + static_cast<int>(packed >> 25), static_cast<int>((packed >> 21) & 15),
                   static_cast<int>((packed >> 16) & 31));
  const QTime time(static_cast<int>((packed >> 11) & 31), static_cast<int>((packed >> 5) & 63),
                   static_cast<int>(packed & 31) * 2);
  const QLocale locale = QLocale::system();
  QString text = locale.toString(date, QLocale::ShortFormat);
  // An exact midnight shows the date only.
  if (time != QTime(0, 0)) {
    // The long time format without its time zone, which a file time does not carry.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t')).replace(QStringLiteral("  "), QStringLiteral(" "));
    text += QLatin1Char(' ') + locale.toString(time, format.trimmed());
  }
  return text.toStdString();
}

bool TFileRow::operator<(const QTreeWidgetItem& other) const {
  const TFileData& a = *Record;
  // Assumes every row of the list is a TFileRow, which holds while rows come only from AddFileRow.
  const TFileData& b = *static_cast<const TFileRow&>(other).Record;
  int order = 0;
  // Column and Direction refer to the window's SortColumn and SortDirection, so changing those two
  // fields reorders every row at the next sortItems without touching the rows.
  switch (Column) {
    case 0: order = NameOf(a.FileName).compare(NameOf(b.FileName)); break;
    // Column 1 orders by Quality(), not by the text shown, which for pictures is their dimensions.
    case 1: order = a.Quality() < b.Quality() ? -1 : a.Quality() > b.Quality() ? 1 : 0; break;
    case 2: order = a.DateTime() < b.DateTime() ? -1 : a.DateTime() > b.DateTime() ? 1 : 0; break;
    case ScoreColumn: {
      // Scores come from the UserRole value, where the first member holds 101 and so stays above
      // every real score.
      const double x = data(ScoreColumn, Qt::UserRole).toDouble(), y = other.data(ScoreColumn, Qt::UserRole).toDouble();
      order = x < y ? -1 : x > y ? 1 : 0;
      break;
    }
    // Column 3, the path, orders by folder name.
    default: order = FolderOf(a.FileName).compare(FolderOf(b.FileName)); break;
  }
  // Multiplying by Direction reverses the order: with order 1 and Direction -1 the product is -1,
  // so the row sorts first. Equal rows give false both ways.
  return order * Direction < 0;
}

// ---------------------------------------------------------------------------------------------
// Building the panel

QWidget* TMainForm::CreateResultsPanel() {
  auto* panel = new QWidget(this);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 4, 4, 0);
  column->setSpacing(0);

  auto* title = new QWidget(panel);
  title->setObjectName(QStringLiteral("sResultsTitle"));
  title->setAutoFillBackground(true);
  title->setBackgroundRole(QPalette::Mid);
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(6, 2, 6, 2);
  auto* titleIcon = new QLabel(title);
  titleIcon->setPixmap(Icon(TIcon::Duplicates).pixmap(16, 16));
  auto* titleText = new QLabel(QStringLiteral("Duplicates"), title);
  QFont bold = titleText->font();
  bold.setBold(true);
  titleText->setFont(bold);
  titleRow->addWidget(titleIcon);
  titleRow->addWidget(titleText, 1);
  column->addWidget(title);

  sTabControl = new QTabBar(panel);
  sTabControl->setObjectName(QStringLiteral("sTabControl"));
  sTabControl->setExpanding(false);
  sTabControl->setUsesScrollButtons(true);
  sTabControl->setDrawBase(false);
  // Every handler runs inside Guarded, so an exception ends in an error box instead of escaping
  // the event loop.
  connect(sTabControl, &QTabBar::currentChanged, this, [this] { Guarded([this] { sTabControlChange(); }); });
  column->addWidget(sTabControl);

  sFileList = new QTreeWidget(panel);
  sFileList->setObjectName(QStringLiteral("sFileList"));
  sFileList->setColumnCount(static_cast<int>(std::size(Columns)));
  QStringList captions;
  for (const TColumn& c : Columns) captions << QString::fromUtf8(c.Caption);
  sFileList->setHeaderLabels(captions);
  sFileList->setRootIsDecorated(false);
  sFileList->setUniformRowHeights(true);
  sFileList->setAllColumnsShowFocus(true);
  sFileList->setSelectionBehavior(QAbstractItemView::SelectRows);
  sFileList->setSelectionMode(QAbstractItemView::SingleSelection);
  sFileList->setSortingEnabled(false);  // sorted by the window's own rule, on header clicks
  sFileList->setToolTip(QStringLiteral(" Check files you want to delete or move "));
  QPalette white = sFileList->palette();
  white.setColor(QPalette::Base, Qt::white);
  white.setColor(QPalette::Text, Qt::black);
  sFileList->setPalette(white);
  QHeaderView* header = sFileList->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  // Matches the initial SortColumn of 1, the size column.
  header->setSortIndicator(SortColumn, Qt::AscendingOrder);
  header->setStretchLastSection(true);
  header->setMinimumSectionSize(24);
  // Only the first three columns get designed widths.
  for (int i = 0; i < 3; ++i) header->resizeSection(i, Columns[i].Width);
  connect(header, &QHeaderView::sectionClicked, this, [this](int c) { Guarded([&] { sFileListColumnClick(c); }); });
  connect(header, &QHeaderView::sectionResized, this, [header](int index, int, int size) {
    // Snaps a column back to its minimum when it is dragged narrower; the Modified column has a
    // minimum of 0, so it is never snapped.
    if (size < Columns[index].Minimum) header->resizeSection(index, Columns[index].Minimum);
  });
  // The actions added below form the list's context menu.
  sFileList->setContextMenuPolicy(Qt::ActionsContextMenu);
  const auto separator = [this] {
    auto* line = new QAction(sFileList);
    line->setSeparator(true);
    return line;
  };
  // The Select menu's commands too, its "Mark all but one" submenu with its own.
  auto* keep = new QMenu(QStringLiteral("Mark all but one"), sFileList);
  keep->addMenu(QStringLiteral("to every group"))->addActions({actKeepEveryGroup.begin(), actKeepEveryGroup.end()});
  keep->addMenu(QStringLiteral("to this group"))->addActions({actKeepThisGroup.begin(), actKeepThisGroup.end()});
  // Each separator is a new action because separator() makes one per call; the Select commands are
  // reused from the window's actions.
  sFileList->addActions({actShowFile, actOpenFile, separator(), actFilesMove, separator(), actFilesRecycle, separator(),
                         keep->menuAction(), actUnmarkAll, actInvert});
  // Any change of a row (its selection or its check mark) shows the selected row's file.
  const auto changed = [this] {
    Guarded([this] {
      const QList<QTreeWidgetItem*> selected = sFileList->selectedItems();
      ShowFileInfo(selected.isEmpty() ? nullptr : selected.first());
      UpdateActions();
    });
  };
  connect(sFileList, &QTreeWidget::itemSelectionChanged, this, changed);
  // Connected before the second itemChanged slot, and Qt calls slots in connection order, so the
  // mark is updated before the properties panel and the actions refresh.
  connect(sFileList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
    Guarded([&] { sFileListCheck(item); });
  });
  connect(sFileList, &QTreeWidget::itemChanged, this, changed);
  // Trigger checks the action's enabling rule first, so a double click cannot open a file the rule
  // forbids.
  connect(sFileList, &QTreeWidget::itemDoubleClicked, this, [this] { Trigger(actOpenFile); });
  sFileList->installEventFilter(this);
  column->addWidget(sFileList, 1);
  column->addSpacing(4);

  sInfoHeader = new QToolButton(panel);
  sInfoHeader->setObjectName(QStringLiteral("sInfoHeader"));
  sInfoHeader->setText(QStringLiteral("File Properties"));
  sInfoHeader->setIcon(Icon(TIcon::Properties));
  sInfoHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  sInfoHeader->setCheckable(true);
  sInfoHeader->setChecked(true);
  sInfoHeader->setCursor(Qt::PointingHandCursor);
  sInfoHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  sInfoHeader->setFixedHeight(22);
  sInfoHeader->setFont(bold);
  // The click toggles by the panel's height, not by Qt's own check state.
  connect(sInfoHeader, &QToolButton::clicked, this, [this] { Guarded([this] { sInfoHeaderClick(); }); });
  column->addWidget(sInfoHeader);
  column->addWidget(CreateInfoPanel());
  return panel;
}

QWidget* TMainForm::CreateInfoPanel() {
  sInfoPanel = new QWidget(this);
  sInfoPanel->setObjectName(QStringLiteral("sInfoPanel"));
  // The height comes from InfoPanelHeight; sInfoHeaderClick switches between this height and 0.
  sInfoPanel->setFixedHeight(InfoPanelHeight);
  auto* row = new QHBoxLayout(sInfoPanel);
  row->setContentsMargins(8, 6, 4, 4);
  auto* texts = new QVBoxLayout;
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  // Pointers to the members let the loop below store each new value label into its field.
  QLabel** values[] = {&sNameValue, &sPathValue, &sSizeValue, &sModifiedValue, &sInfoValue};
  const char* labels[] = {"Name ", "Path", "Size", "Modified", "Info"};
  for (int i = 0; i < 5; ++i) {
    grid->addWidget(new QLabel(QString::fromUtf8(labels[i]), sInfoPanel), i, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* value = new QLabel(sInfoPanel);
    QFont bold = value->font();
    bold.setBold(true);
    value->setFont(bold);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // long paths must not widen the window
    grid->addWidget(value, i, 1);
    *values[i] = value;
  }
  grid->setColumnStretch(1, 1);
  texts->addLayout(grid);
  texts->addStretch(1);
  auto* buttons = new QHBoxLayout;
  // The buttons use the same actions as the menus, so their enabling follows the same rules.
  for (QAction* action : {actShowFile, actOpenFile}) {
    auto* button = new QToolButton(sInfoPanel);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(97, 32);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  texts->addLayout(buttons);
  row->addLayout(texts, 1);

  auto* box = new QFrame(sInfoPanel);
  box->setFrameShape(QFrame::StyledPanel);
  box->setFixedSize(180, 180);
  box->setToolTip(QStringLiteral(" Selected picture preview "));
  sPreview = new TPreview(box);
  sPreview->setObjectName(QStringLiteral("sPreview"));
  // 172 fills the 180 box minus a 4-pixel margin on each side.
  sPreview->setGeometry(4, 4, 172, 172);
  sPreview->setToolTip(QStringLiteral(" Click to view picture in actual pixels "));
  sPreview->setCursor(Qt::PointingHandCursor);
  // A click goes through Trigger, which checks the View action's rule before the viewer opens.
  sPreview->OnClick = [this] { Trigger(actView); };
  row->addWidget(box, 0, Qt::AlignTop);
  return sInfoPanel;
}

// ---------------------------------------------------------------------------------------------
// Filling

TFileRow* TMainForm::RowAt(int index) const { return static_cast<TFileRow*>(sFileList->topLevelItem(index)); }

void TMainForm::sTabControlChange() {
  // Guards against re-entry: a tab chosen while rows are added returns here at once, and the loop
  // below picks up the new index when its current pass ends.
  if (Filling) return;
  Filling = true;
  // The destructor runs on every way out, including an exception, so updates are re-enabled,
  // Filling is cleared and the actions are re-evaluated.
  struct TDone {
    TMainForm& Form;
    ~TDone() {
      Form.sFileList->setUpdatesEnabled(true);
      Form.Filling = false;
      Form.UpdateActions();
    }
  } done{*this};
  // A tab chosen while a large group was being filled gets its own fill at once.
  for (int filled = -2; filled != sTabControl->currentIndex();) {
    filled = sTabControl->currentIndex();
    sFileList->clear();
    // Without a tab, or with a stale index, the list is left empty.
    if (filled < 0 || filled >= Engine->GroupCount()) break;
    sFileList->setUpdatesEnabled(false);
    const TGroup* group = Engine->Groups(filled);
    // The score column is hidden for a single-member group and when the first member is not a
    // picture.
    sFileList->setColumnHidden(ScoreColumn, group->Count() < 2 || group->Items(0)->Kind() != TRecordKind::Picture);
    Marks.Adopt(*group, Engine->MarkRules());  // the automatic marks, the first time the group is shown
    // Thumbs 0 gives 16-pixel icons, Thumbs 1 gives 40 and Thumbs 3 gives 72: 16 pixels per step
    // above the first.
    const int cell = Engine->Spec().Options.Thumbs >= 1 ? (Engine->Spec().Options.Thumbs - 1) * 16 + 40 : 16;
    sFileList->setIconSize(QSize(cell, cell));
    const int count = group->Count();
    Thumbs.SetSize(cell, cell);  // empties the list
    if (Engine->Spec().Options.Thumbs >= 1) {
      Thumber.SetBackColor(sFileList->palette().color(QPalette::Base));
      Thumber.PrepareBackground(Thumbs);
      // Made ahead on every core while the rows are added, taken in row order.
      std::vector<std::string> files;
      for (int i = 0; i < count; ++i) files.push_back(group->Items(i)->FileName);
      Thumber.Prefetch(files, Thumbs);
    }
    // Events run after every row of a large group: the group is taken again from the engine each
    // time, and the fill goes on only while it is the same group of the same results at this tab.
    const std::uint64_t version = ResultsVersion;
    const auto unchanged = [&] {
      return ResultsVersion == version && sTabControl->currentIndex() == filled && filled < Engine->GroupCount() &&
             Engine->Groups(filled) == group && group->Count() == count;
    };
    // Groups of more than ten rows show the gauge and let events run between rows; smaller groups
    // fill in one go without the checks.
    const bool gauge = count > 10;
    if (gauge) ShowGauge(true);
    bool whole = true;
    for (int i = 0; i < count && whole; ++i) {
      AddFileRow(group->Items(i));
      if (!gauge) continue;
      // count is at least 11 here, so count - 1 is never zero. With 11 rows, row 5 gives 50% and
      // row 10 gives 100%.
      OnProgress(static_cast<int>(std::nearbyint(i * 100.0 / (count - 1))));
      // OnProgress lets pending events run, so the group may have been replaced or the tab changed
      // by the time this check runs.
      whole = unchanged();
    }
    if (gauge) ShowGauge(false);
    if (!whole) {
      // Rows may refer to released records: they go before anything touches them, and the tab
      // on show now is filled from the results as they are now.
      ShowFileInfo(nullptr);
      sFileList->clear();
      // Setting -2 forces another pass even when the same tab is still current, since its group
      // now comes from new results.
      if (ResultsVersion != version) filled = -2;
      continue;
    }
    // Applies the current sort column and direction to the new rows.
    SortRows();
    // The designed widths fit the size and the time in a small font; never cut them off.
    const QFontMetrics metrics(sFileList->font());
    for (int c = 1; c <= 2; ++c) {
      int widest = sFileList->columnWidth(c);
      for (int i = 0; i < sFileList->topLevelItemCount(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(sFileList->topLevelItem(i)->text(c)) + 16);
      sFileList->setColumnWidth(c, widest);
    }
    sFileList->setUpdatesEnabled(true);
  }
  // Runs even when the loop ended early, so the status bar always shows the current marked
  // figures.
  ShowMarks();
}

void TMainForm::AddFileRow(TFileData* record) {
  // The row holds references to the window's sort fields, so it must not outlive the window.
  auto* row = new TFileRow(record, SortColumn, SortDirection);
  // A file of a reference folder shows its check box, always empty, and says why.
  row->setFlags(record->Reference ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                  : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  row->setText(0, QLatin1Char(' ') + Q(NameOf(record->FileName)));
  if (record->Kind() == TRecordKind::Picture) {
    const auto& picture = static_cast<const TPicData&>(*record);
    // Pictures show their dimensions here, although the column sorts by Quality().
    row->setText(1, QStringLiteral(" %1 x %2").arg(picture.Width).arg(picture.Height));
  } else {
    row->setText(1, QLatin1Char(' ') + Q(FormatSize(record->Size)));
  }
  row->setText(2, Q(FormatFileTime(record->Time)));
  row->setText(3, QLatin1Char(' ') + Q(FolderOf(record->FileName)) + (record->Reference ? "  (reference)" : ""));
  // The first member has 101 for its sorting: it comes before every score.
  row->setData(ScoreColumn, Qt::UserRole, 101.0);
  if (const auto verdict = VerdictOf(*Engine, *record)) {
    row->setText(ScoreColumn, QLatin1Char(' ') + ScoreText(*verdict));
    row->setData(ScoreColumn, Qt::UserRole, static_cast<double>(verdict->Score));
  }
  row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  // The check state comes from Marks before the row joins the list.
  row->setCheckState(0, Marks.Marked(record) ? Qt::Checked : Qt::Unchecked);
  if (Engine->Spec().Options.Thumbs >= 1) {
    // A negative index means no thumbnail, and the row is left without an icon.
    const int index = Thumber.AddThumbnail(record->FileName, Thumbs);
    if (index >= 0) row->setIcon(0, Thumbs.Icon(index));
  }
  sFileList->addTopLevelItem(row);
}

int TMainForm::CheckedCount() const { return Marks.Count(); }

void TMainForm::sFileListCheck(QTreeWidgetItem* item) {
  // While a removal runs, check changes are ignored, since the rows may refer to records being
  // released.
  if (!item || Operating) return;
  auto* row = static_cast<TFileRow*>(item);
  const bool checked = row->checkState(0) == Qt::Checked;
  // A check state that already agrees with Marks needs no work.
  if (checked == Marks.Marked(row->Record)) return;
  if (!Marks.Set(*row->Record, checked)) {
    // The signal blocker stops the revert from raising itemChanged again.
    const QSignalBlocker quiet(sFileList);
    row->setCheckState(0, Qt::Unchecked);
    OnStatus("A file of a reference folder is never marked");
  }
  ShowMarks();
}

void TMainForm::ShowMarks() {
  {
    // Signals are blocked so that setting the boxes does not feed back into sFileListCheck.
    const QSignalBlocker quiet(sFileList);
    for (int i = 0; i < sFileList->topLevelItemCount(); ++i)
      RowAt(i)->setCheckState(0, Marks.Marked(RowAt(i)->Record) ? Qt::Checked : Qt::Unchecked);
  }
  // The figures of the plan a Delete would make: a group marked whole frees nothing.
  const TRemovalPlan plan = Engine->PlanRemoval(Marks.Records(*Engine), TRemovalKind::Trash);
  const std::size_t marked = plan.Steps.size();
  // Counts the plan's steps, not Marks.Count(), so a group marked whole does not add to the
  // figure.
  const QString files = marked == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(marked);
  sMarkedText->setText(marked == 0 ? QString()
                                   : QStringLiteral(" %1 marked, %2 to free").arg(files, Q(FormatSize(plan.Bytes()))));
  UpdateActions();
}

void TMainForm::MarkAllButOne(TKeepRule rule, bool everyGroup) {
  // One marking is built for the rule and reused for every group.
  const TMarking marking = Engine->Marking({rule});
  const int shown = sTabControl->currentIndex();
  for (int g = 0; g < Engine->GroupCount(); ++g)
    if (everyGroup || g == shown) Marks.KeepOne(*Engine->Groups(g), marking);
  ShowMarks();
}

void TMainForm::UnmarkAll() {
  // Unmark also settles each group, so a group shown later keeps no automatic marks.
  for (int g = 0; g < Engine->GroupCount(); ++g) Marks.Unmark(*Engine->Groups(g));
  ShowMarks();
}

void TMainForm::InvertMarks() {
  const int shown = sTabControl->currentIndex();
  // Without a valid tab there is no group to invert.
  if (shown < 0 || shown >= Engine->GroupCount()) return;
  if (!Marks.Invert(*Engine->Groups(shown))) OnStatus("Not inverted: one file of the group must stay");
  ShowMarks();
}

void TMainForm::sFileListColumnClick(int column) {
  SortColumn = column;
  // Every click flips the direction, even on a new column: from ascending Size, a click on Name
  // gives descending Name.
  SortDirection = -SortDirection;
  SortRows();
}

void TMainForm::SortRows() {
  // Ascending order makes Qt use operator< as it stands; the rows apply Column and Direction
  // themselves and ignore this column argument.
  sFileList->sortItems(0, Qt::AscendingOrder);  // the rows' own comparison decides
  sFileList->header()->setSortIndicator(SortColumn, SortDirection > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TMainForm::SelectTab(int index) {
  // The same or an out-of-range index is ignored, so no refill is started.
  if (index < 0 || index >= sTabControl->count() || index == sTabControl->currentIndex()) return;
  sTabControl->setCurrentIndex(index);  // fills through currentChanged
}

// ---------------------------------------------------------------------------------------------
// The properties panel

void TMainForm::ShowFileInfo(QTreeWidgetItem* item) {
  // No row: the panel is blanked and the preview box hidden. CurrentFile is reset, so the next row
  // shown loads in full.
  if (!item) {
    for (QLabel* value : {sNameValue, sPathValue, sSizeValue, sInfoValue, sModifiedValue}) value->clear();
    sPreview->Clear();
    sPreview->parentWidget()->hide();
    CurrentFile = nullptr;
    return;
  }
  TFileData* record = static_cast<TFileRow*>(item)->Record;
  // Re-selecting the record on show skips reloading its preview.
  if (record == CurrentFile) return;
  CurrentFile = record;
  sNameValue->setText(Q(NameOf(record->FileName)));
  sPathValue->setText(Q(FolderOf(record->FileName)));
  sPathValue->setToolTip(Q(FolderOf(record->FileName)));
  sModifiedValue->setText(Q(FormatFileTime(record->Time)));
  sInfoValue->clear();
  if (record->Reference) sInfoValue->setText(QStringLiteral("In a reference folder: kept, never marked"));
  if (record->Kind() == TRecordKind::MP3) {
    const TID3Data& tag = static_cast<const TMP3Data&>(*record).Tag;
    std::string text = tag.Artist;
    // Example: artist X, title Y, album Z and year W give: X "Y" [Z], W.
    if (!tag.Title.empty()) text.append(" \"").append(tag.Title).append("\"");
    if (!tag.Album.empty()) text.append(" [").append(tag.Album).append("]");
    if (!tag.Year.empty()) text.append(", ").append(tag.Year);
    if (!text.empty()) sInfoValue->setText(record->Reference ? sInfoValue->text() + "; " + Q(text) : Q(text));
  }
  // A score replaces whatever the Info line held, including the reference note and the tag text.
  if (const auto verdict = VerdictOf(*Engine, *record))
    sInfoValue->setText(QStringLiteral("Score %1 against the group's first file").arg(ScoreText(*verdict)));
  std::string size = FormatSize(record->Size);
  if (record->Kind() == TRecordKind::Picture) {
    const auto& picture = static_cast<const TPicData&>(*record);
    // E.g. "640 x 480  [ 1.5 MB ]".
    size = std::to_string(picture.Width).append(" x ").append(std::to_string(picture.Height)).append("  [ ").append(size).append(" ]");
  }
  sSizeValue->setText(Q(size));
  // The preview shows for picture records and also for any file whose name the engine takes for a
  // picture.
  if (record->Kind() == TRecordKind::Picture || TEngine::IsPicture(record->FileName)) {
    sPreview->Clear();  // a picture that fails must not leave the previous one on show
    sPreview->parentWidget()->show();
    sPreview->LoadFile(record->FileName);
  } else {
    sPreview->Clear();
    sPreview->parentWidget()->hide();
  }
}

void TMainForm::sInfoHeaderClick() {
  // InfoExpanded drives the toggle; the button's check state is set from it afterwards.
  InfoExpanded = !InfoExpanded;
  // A height of 0 plus hiding makes the panel give all its space to the list.
  sInfoPanel->setFixedHeight(InfoExpanded ? InfoPanelHeight : 0);
  sInfoPanel->setVisible(InfoExpanded);
  sInfoHeader->setChecked(InfoExpanded);
}

// ---------------------------------------------------------------------------------------------
// Moving and deleting the marked files

void TMainForm::RemoveCheckedFiles(TRemovalKind kind, const std::string& destination) {
  // The marked records of every group, as they are now: removing them releases some.
  const std::vector<TFileData*> checked = Marks.Records(*Engine);
  // With nothing marked, nothing is asked and nothing is done.
  if (checked.empty()) return;
  const TRemovalPlan plan = Engine->PlanRemoval(checked, kind, destination);
  // No removable step means every marked group is marked whole, so nothing would stay.
  if (plan.Removable() == 0) {
    MessageBox(this, "Every file of this group is checked, and one copy must stay.\n\rUncheck the file to keep.",
               TBoxKind::Warning);
    return;
  }
  const std::string files = std::to_string(plan.Removable()) + (plan.Removable() == 1 ? " file (" : " files (") +
                            FormatSize(plan.Bytes()) + ")";
  // The question follows the kind: trash, permanent delete, the link kinds, or otherwise a move to
  // destination.
  const std::string question =
      kind == TRemovalKind::Trash    ? "Move " + files + " to the trash?"
      : kind == TRemovalKind::Delete ? "Delete " + files + " for good?\n\rThey cannot be restored."
      : IsLink(kind)                 ? "Replace " + files + " by " + RemovalVerb(kind) + "s to the copy each group keeps?"
                                     : "Move " + files + " to \"" + destination + "\"?";
  // Any answer other than Yes cancels before any state changes.
  if (MessageBox(this, question, TBoxKind::Confirm, TBoxButtons::YesNo) != TBoxAnswer::Yes) return;

  // With Operating set, the actions' rules put the results commands out of reach and
  // sFileListCheck ignores the rows.
  Operating = true;
  UpdateActions();
  // The destructor runs on return or on an exception from ExecuteRemoval. Either way, the rows and
  // stale marks go and the current tab is filled again.
  struct TDone {
    TMainForm& Form;
    ~TDone() {
      Form.ShowGauge(false);
      Form.Operating = false;
      Form.actStop->setEnabled(false);
      // Rows may refer to released records: they go before anything can touch them, and so do
      // the marks of the records removed.
      Form.ShowFileInfo(nullptr);
      Form.sFileList->clear();
      // Marks are pruned before the refill, so the new rows show only the marks that remain.
      Form.Marks.Prune(*Form.Engine);
      Form.sTabControlChange();
      Form.UpdateActions();
    }
  } done{*this};
  ShowGauge(true);
  OnProgress(0);
  ShowFileInfo(nullptr);
  actStop->setEnabled(true);  // Stop ends the removal between two files
  // Raised before the engine can release records, so any fill that let events run sees the results
  // changed.
  ++ResultsVersion;
  const TRemovalOutcome outcome = Engine->ExecuteRemoval(plan);
  // E.g. "3 of 5 files deleted; stopped, 2 not done".
  std::string summary = std::to_string(outcome.Done) + " of " + std::to_string(plan.Steps.size()) + " files " +
                        (kind == TRemovalKind::Trash    ? "moved to the trash"
                         : kind == TRemovalKind::Delete ? "deleted"
                         : IsLink(kind)                 ? std::string("replaced by ") + RemovalVerb(kind) + "s"
                                                        : "moved");
  if (outcome.Stopped()) summary += "; stopped, " + std::to_string(outcome.NotDone) + " not done";
  LogInfo(summary);
  OnStatus(summary);
}

void TMainForm::MoveCheckedFiles() {
  if (CheckedCount() < 1) return;
  // A reference into the engine's options, so a chosen folder is stored there directly and then
  // saved.
  std::string& destination = Engine->Spec().Options.DestFolder;
  struct stat info {};
  // The chooser opens when the destination is empty, does not exist, or is not a directory.
  if (destination.empty() || ::stat(destination.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    const std::optional<std::string> chosen = ChooseFolder(this, DialogFolder(LastChosenFolder), true);
    // Cancelling the chooser ends the command without any change.
    if (!chosen) return;
    LastChosenFolder = *chosen;
    destination = *chosen;
    Engine->SaveSettings();
  }
  Engine->SetOverwriteAll(false);
  RemoveCheckedFiles(TRemovalKind::Move, destination);
}

void TMainForm::RecycleCheckedFiles() {
  // DelUndo picks the trash over a permanent delete.
  RemoveCheckedFiles(Engine->Spec().Options.DelUndo ? TRemovalKind::Trash : TRemovalKind::Delete);
}
