#pragma once
// The "Folders" frame: the engine's folder list with a check box per folder, its enabled mark,
// and a reference folder's row marked as such.

#include <QWidget>

class QListWidget;
class QListWidgetItem;
class TEngine;

class TFoldsFrame : public QWidget {
  Q_OBJECT

public:
  explicit TFoldsFrame(TEngine& engine, QWidget* parent = nullptr);

  // Item i is the engine's folder i. The main window fills it and gives it its context menu.
  QListWidget* sFoldList = nullptr;

  // Empties the list and fills it with the engine's folders, checked when enabled.
  void ShowFolders();
  // The engine's folder `index` made a reference folder or an ordinary one, saved at once; the
  // row stays selected.
  void SetReference(int index, bool reference);
  // A check box toggled: the engine's folder of that row takes the new mark, saved at once.
  void sFoldListClickCheck(QListWidgetItem* item);

private:
  TEngine& Engine;
};
