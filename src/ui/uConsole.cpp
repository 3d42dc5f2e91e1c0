/*
 * Shows the program's log in a tool window whose single-column list holds one row per line.
 * Install routes the log sink and the log clear to this window, passing calls from other threads
 * to the interface thread, and Uninstall puts back what was there before. Each row stores its
 * level and its raw bytes in item data, and copy, save and mail rebuild their text from those
 * through BuildText and ExportText rather than from the shown caption. LinesUpdate runs after
 * every change to the rows, so the four actions follow whether the list is empty.
 */
#include "uConsole.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QTreeWidget>

#include "uDialogs.h"
#include "xRecords.h"
#include "uIcons.h"
#include "xPlatform.h"
#include "xStorage.h"

namespace {

// Stored as the TLogLevel's int value; BuildText casts it back.
constexpr int LevelRole = Qt::UserRole;     // the row's level
constexpr int TextRole = Qt::UserRole + 1;  // the logged bytes, exported as they came

// Goes into the mail link as it is; EscapeMailLink later turns its spaces into %20.
const char* const MailSubject = "[TWINSIFTER] Bug report!";

// Maps LevelImage's index to an icon; AddLine passes only 0 to 2 here and uses the transparent
// NoImage for -1, so the empty icon of the default case is never shown through it.
QIcon LevelIcon(int image) {
  switch (image) {
    case 0: return Icon(TIcon::Info);
    case 1: return Icon(TIcon::Warning);
    case 2: return Icon(TIcon::Error);
    default: return QIcon();
  }
}

// "Courier New" where it is installed; otherwise whatever fixed-pitch face the system offers.
QFont ConsoleFont() {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(13);
  // QFontInfo reports the face actually matched, so this asks whether the system really found a
  // fixed-pitch font for the request.
  if (!QFontInfo(font).fixedPitch()) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes with its own size; it is set again so both paths give 13-pixel
    // text.
    font.setPixelSize(13);
  }
  return font;
}

QAction* MakeAction(QWidget* owner, const char* caption, const char* hint, TIcon icon) {
  auto* action = new QAction(Icon(icon), QString::fromUtf8(caption), owner);
  action->setToolTip(QString::fromUtf8(hint));
  action->setStatusTip(QString::fromUtf8(hint));
  // Every action starts disabled; LinesUpdate enables them once the list holds a row.
  action->setEnabled(false);
  return action;
}


}  // namespace

TConsole::TConsole(QWidget* parent) : QMainWindow(parent, Qt::Tool) {
  setWindowTitle(QStringLiteral(" Console"));
  setObjectName(QStringLiteral("Console"));
  // Coming up for a warning must not take the keyboard from the window the user works in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setContextMenuPolicy(Qt::PreventContextMenu);  // the tool bar cannot be hidden
  // Not deleted on close: the close box only hides the window, which lives as long as the program.

  actCopy = MakeAction(this, "&Copy", " Copy console to clipboard ", TIcon::Copy);
  actSave = MakeAction(this, "&Save", " Save console to file ", TIcon::SaveFile);
  actSend = MakeAction(this, "&E-mail", " Send console information to support ", TIcon::Mail);
  actClear = MakeAction(this, "Clear", " Clear console ", TIcon::Clear);
  connect(actCopy, &QAction::triggered, this, &TConsole::actCopyExecute);
  connect(actSave, &QAction::triggered, this, &TConsole::actSaveExecute);
  connect(actSend, &QAction::triggered, this, &TConsole::actSendExecute);
  connect(actClear, &QAction::triggered, this, &TConsole::ClearLines);

  sToolBar = addToolBar(QStringLiteral("Console"));
  sToolBar->setObjectName(QStringLiteral("sToolBar"));
  sToolBar->setMovable(false);
  sToolBar->setFloatable(false);
  sToolBar->setIconSize(QSize(16, 16));
  sToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  sToolBar->setContentsMargins(4, 0, 0, 0);
  sToolBar->addAction(actCopy);
  sToolBar->addAction(actSave);
  sToolBar->addAction(actSend);
  sToolBar->addSeparator();
  sToolBar->addAction(actClear);
  sToolBar->addSeparator();

  // A tree used as a flat list: one column, no header, no root decoration, no expanding. Rows can
  // be selected several at a time, yet copy, save and mail always take every row.
  sListView = new QTreeWidget(this);
  sListView->setObjectName(QStringLiteral("sListView"));
  sListView->setColumnCount(1);
  sListView->setHeaderHidden(true);
  sListView->header()->setStretchLastSection(true);
  sListView->setRootIsDecorated(false);
  sListView->setUniformRowHeights(true);
  sListView->setItemsExpandable(false);
  sListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  sListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  sListView->setIconSize(QSize(16, 16));
  sListView->setFont(ConsoleFont());
  // Rows without an image keep the same indent, so that plain lines line up with the others.
  QPixmap blank(16, 16);
  blank.fill(Qt::transparent);
  // Used by AddLine for lines whose level has no image.
  NoImage = QIcon(blank);
  QPalette palette = sListView->palette();
  palette.setColor(QPalette::Text, Qt::black);
  sListView->setPalette(palette);
  setCentralWidget(sListView);

  sStatusBar = statusBar();
  sStatusBar->setObjectName(QStringLiteral("sStatusBar"));
  sStatusBar->setSizeGripEnabled(true);

  setMinimumSize(320, 240);
  resize(520, 245);
  // Centred on the primary screen's free area; without a primary screen the window keeps its
  // default position.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  OnOpenLink = [](const std::string& link) {
    std::string ignored;
    OpenWithDefaultApplication(link, ignored);
  };
}

// The installed sinks capture this; putting back the previous ones keeps the log from calling into
// a destroyed console.
TConsole::~TConsole() { Uninstall(); }

void TConsole::SetOwner(QWidget* owner) {
  const bool shown = isVisible();
  // Passing the current flags keeps Qt::Tool, which a bare setParent drops, so the console stays
  // its own window instead of becoming a child drawn inside the owner.
  setParent(owner, windowFlags());  // hides the window
  // Only a console that was on screen is shown again; a hidden one stays hidden.
  if (shown) show();
}

void TConsole::Install() {
  // Installing twice would store this console's own sink as the previous one, so a repeated call
  // does nothing.
  if (Installed) return;
  Installed = true;
  // SetLogSink returns the sink it replaces; it is kept for Uninstall.
  PreviousSink = SetLogSink([this](const std::string& text, TLogLevel level, bool quiet) {
    // Lines of the interface thread go in at once, in order; any other thread's are queued to it.
    if (QThread::currentThread() == thread()) {
      Log(text, level, quiet);
      return;
    }
    // The lambda copies the text, so the queued call does not depend on the caller's string still
    // existing.
    QMetaObject::invokeMethod(this, [this, text, level, quiet] { Log(text, level, quiet); }, Qt::QueuedConnection);
  });
  PreviousClear = SetLogClear([this] {
    // Clearing follows the same rule as lines: directly on the interface thread, queued from any
    // other.
    if (QThread::currentThread() == thread()) ClearLines();
    else QMetaObject::invokeMethod(this, &TConsole::ClearLines, Qt::QueuedConnection);
  });
}

void TConsole::Uninstall() {
  if (!Installed) return;
  Installed = false;
  // Put back in the reverse order of Install.
  SetLogClear(std::move(PreviousClear));
  SetLogSink(std::move(PreviousSink));
  // A moved-from std::function is left valid but unspecified, so both are reset to empty
  // explicitly.
  PreviousClear = nullptr;
  PreviousSink = nullptr;
}

void TConsole::Log(const std::string& text, TLogLevel level, bool quiet) {
  AddLine(text, level);
  // Info lines and quiet lines are only listed; the window stays as it is.
  if (!quiet && (level == llWarning || level == llError)) {
    show();
    // A box waiting for an answer stays above: the lines are there when it is answered.
    if (!QApplication::activeModalWidget()) raise();
  }
}

// Maps each level to LevelIcon's index; a level not listed gets -1 and so the blank NoImage.
int TConsole::LevelImage(TLogLevel level) {
  switch (level) {
    case llWarning: return 1;
    case llError: return 2;
    case llInfo: return 0;
    default: return -1;
  }
}

void TConsole::AddLine(const std::string& text, TLogLevel level) {
  auto* item = new QTreeWidgetItem();
  // The leading space sets the text off from the icon; only the caption and tooltip carry it, not
  // the stored bytes.
  const QString shown = QStringLiteral(" ") + QString::fromStdString(text);
  item->setText(0, shown);
  item->setToolTip(0, shown);
  const int image = LevelImage(level);
  item->setIcon(0, image < 0 ? NoImage : LevelIcon(image));
  item->setData(0, LevelRole, static_cast<int>(level));
  // The bytes are copied with their exact length, so embedded zero bytes reach the export
  // unchanged.
  item->setData(0, TextRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  sListView->addTopLevelItem(item);
  // Each new row is scrolled to, so the newest line stays in view.
  sListView->scrollToItem(item, QAbstractItemView::EnsureVisible);
  LinesUpdate();
  // A search keeps the interface thread busy between its event pumps: paint now, not later.
  if (sListView->isVisible()) sListView->viewport()->repaint();
}

void TConsole::ClearLines() {
  sListView->clear();
  LinesUpdate();
}

int TConsole::LineCount() const { return sListView->topLevelItemCount(); }

void TConsole::LinesUpdate() {
  const bool any = LineCount() > 0;
  // Also runs after ClearLines, so the actions never stay enabled over an empty list.
  for (QAction* action : {actCopy, actSave, actSend, actClear}) action->setEnabled(any);
}

void TConsole::BuildText() {
  // Starts from empty each time, so repeated copies do not pile up lines.
  ExportLines.clear();
  const int count = LineCount();
  ExportLines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const QTreeWidgetItem* item = sListView->topLevelItem(i);
    const auto level = static_cast<TLogLevel>(item->data(0, LevelRole).toInt());
    const QByteArray text = item->data(0, TextRole).toByteArray();
    // Each row becomes one ExportedLine built from the stored bytes and the level, without the
    // display space.
    ExportLines.push_back(ExportedLine(std::string(text.constData(), static_cast<std::size_t>(text.size())), level));
  }
}

std::string TConsole::ExportText() const {
  std::string text;
  // For rows "a" and "b" the text is "a\r\nb\r\n"; with no lines it is empty. It reads the lines
  // of the last BuildText, which each caller runs first.
  for (const std::string& line : ExportLines) text += line + "\r\n";
  return text;
}

std::string TConsole::EscapeMailLink(const std::string& link) {
  std::string escaped;
  escaped.reserve(link.size());
  // For example "a b\r\n" becomes "a%20b%0D%0A".
  for (const char c : link) {
    if (c == '\n') escaped += "%0A";
    else if (c == '\r') escaped += "%0D";
    else if (c == ' ') escaped += "%20";
    else escaped += c;
  }
  return escaped;
}

std::string TConsole::MailLink() {
  BuildText();
  // The whole link is escaped at once, so the spaces of the subject and the line breaks of the
  // body are encoded alike.
  return EscapeMailLink("mailto:" + SupportAddress + "?subject=" + MailSubject + "&body=" + ExportText());
}

void TConsole::actCopyExecute() {
  if (LineCount() == 0) return;
  BuildText();
  const QString text = QString::fromStdString(ExportText());
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard) clipboard->setText(text);
  // The clipboard is read back and compared; an absent clipboard or a differing text counts as
  // failure and is logged as an error.
  if (!clipboard || clipboard->text() != text) LogError("Failed to copy console to the clipboard");
}

void TConsole::actSaveExecute() {
  if (LineCount() == 0) return;
  // First save of the run: the dialog opens in the program's folder with console.txt proposed.
  if (SaveFolder.empty()) {
    SaveFolder = ExeFolder();
    SaveFileName = "console.txt";
  }
  TFileDialogRequest request;
  request.Save = true;
  // Pairs of description and pattern separated by bars; ChooseFile turns them into Qt's filter
  // form.
  request.Filter = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*";
  request.DefaultSuffix = "txt";
  request.Folder = SaveFolder;
  request.FileName = SaveFileName;
  const std::optional<std::string> chosen = ChooseFile(this, request);
  // A cancelled dialog, or an empty name, saves nothing and keeps the remembered folder.
  if (!chosen || chosen->empty()) return;
  SaveFolder = FolderOf(*chosen);
  SaveFileName = NameOf(*chosen);
  // A chosen path with no folder part falls back to the program's folder for next time.
  if (SaveFolder.empty()) SaveFolder = ExeFolder();

  // Built after the dialog closes, so lines logged while it was open are saved too.
  BuildText();
  const std::string text = ExportText();
  const QString path = QString::fromStdString(*chosen);
  // Written aside and renamed over the old file, so a failed save leaves the old one whole.
  QSaveFile file(path);
  // Where the temporary file beside the target cannot be created, QSaveFile writes into the target
  // directly instead.
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly)) {
    MessageBox(this, "Cannot create file \"" + *chosen + "\". " + file.errorString().toStdString(), TBoxKind::Error);
    return;
  }
  std::string reason;
  // A short write counts as failure.
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    reason = file.errorString().toStdString();
    // cancelWriting makes the following commit remove the temporary file and report failure,
    // leaving any existing file as it was.
    file.cancelWriting();
    file.commit();  // discards what was written aside
  } else if (!file.commit()) {
    // Renaming over the target can fail on its own; its reason is reported like a write error.
    reason = file.errorString().toStdString();
  } else {
    return;
  }
  MessageBox(this, "Error writing to file \"" + *chosen + "\". " + reason, TBoxKind::Error);
}

void TConsole::actSendExecute() {
  if (LineCount() == 0) return;
  const std::string link = MailLink();
  // Without a handler the link is built but goes nowhere.
  if (OnOpenLink) OnOpenLink(link);
}
