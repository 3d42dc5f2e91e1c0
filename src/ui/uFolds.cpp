/*
 * Shows the engine's folder list as checkable rows and writes each check change and each reference
 * change back to the engine, saving the settings at once. The list is always rebuilt from the
 * engine by ShowFolders with its signals blocked, so row i stays folder i and the rebuild's own
 * check states never reach sFoldListClickCheck.
 */
#include "uFolds.h"

#include <QListWidget>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "xEngine.h"

namespace {

// Rows 16 pixels high, whoever fills the list.
class TRowDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Keeps the width the style computes and fixes only the height.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), 16);
  }
};

}  // namespace

TFoldsFrame::TFoldsFrame(TEngine& engine, QWidget* parent) : QWidget(parent), Engine(engine) {
  setObjectName(QStringLiteral("FoldsFrame"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  sFoldList = new QListWidget(this);
  sFoldList->setObjectName(QStringLiteral("sFoldList"));
  sFoldList->setItemDelegate(new TRowDelegate(sFoldList));
  sFoldList->setUniformItemSizes(true);
  sFoldList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sFoldList->setTextElideMode(Qt::ElideMiddle);  // a long path keeps its last folder in sight
  sFoldList->setToolTip(QStringLiteral(" List of folders that will be searched "));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(sFoldList);
  connect(sFoldList, &QListWidget::itemChanged, this, &TFoldsFrame::sFoldListClickCheck);
}

void TFoldsFrame::ShowFolders() {
  // Blocked while filling: setting each check state would otherwise emit itemChanged and write the
  // same marks back to the engine.
  const QSignalBlocker quiet(sFoldList);
  sFoldList->clear();
  for (const TFolderEntry& folder : Engine.Spec().Folders) {
    const QString path = QString::fromStdString(folder.Path);
    // Reference folders get a suffix and, below, italics, so they stand apart without a column of
    // their own.
    auto* item = new QListWidgetItem(folder.Reference ? path + QStringLiteral("  (reference)") : path);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(folder.Enabled ? Qt::Checked : Qt::Unchecked);
    item->setToolTip(folder.Reference ? path + QStringLiteral("\nReference folder: its files are kept") : path);
    if (folder.Reference) {
      QFont italic = item->font();
      italic.setItalic(true);
      item->setFont(italic);
    }
    sFoldList->addItem(item);
  }
}

void TFoldsFrame::SetReference(int index, bool reference) {
  // An index outside the engine's folders is ignored.
  if (index < 0 || index >= static_cast<int>(Engine.Spec().Folders.size())) return;
  Engine.SetFolderReference(index, reference);
  Engine.SaveSettings();
  ShowFolders();
  // The rebuild clears the selection, so the row is selected again.
  sFoldList->setCurrentRow(index);
}

void TFoldsFrame::sFoldListClickCheck(QListWidgetItem* item) {
  // The toggled row itself (a key can toggle a row other than the one under the mouse). Other
  // changes of an item, and filling the list with the engine's marks, change nothing.
  const int i = item ? sFoldList->row(item) : -1;
  if (i < 0 || i >= static_cast<int>(Engine.Spec().Folders.size())) return;
  const bool enabled = item->checkState() == Qt::Checked;
  // itemChanged fires for every change of the item; only a check state that differs from the
  // engine's mark goes through.
  if (Engine.Spec().Folders[static_cast<std::size_t>(i)].Enabled == enabled) return;
  Engine.SetFolderEnabled(i, enabled);
  Engine.SaveSettings();
}
