/*
 * Wraps message boxes and the file and folder choosers so that each first checks a process-wide
 * TDialogAnswerer and, when the matching hook is set, returns its answer without opening any
 * window. Otherwise Qt dialogs are shown modally. File filters in bar-separated pair form are
 * converted to Qt's ";;" form by QtFilter before the file dialog gets them.
 */
#include "uDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace {

// A function-local static, created on first use; SetDialogAnswerer swaps its contents.
TDialogAnswerer& Answerer() {
  static TDialogAnswerer answerer;
  return answerer;
}

QString Displayed(const std::string& text) {
  // The stored texts break lines with "\n\r"; a box shows the line feed alone.
  QString shown = QString::fromStdString(text);
  shown.remove(QLatin1Char('\r'));
  return shown;
}

}  // namespace

const char* BoxCaption(TBoxKind kind) {
  switch (kind) {
    case TBoxKind::Warning: return "Warning";
    case TBoxKind::Error: return "Error";
    case TBoxKind::Information: return "Information";
    case TBoxKind::Confirm: return "Confirm";
  }
  // Reached only for a value outside the listed kinds; the caption is then empty.
  return "";
}

TDialogAnswerer SetDialogAnswerer(TDialogAnswerer answerer) {
  // The swap hands the previous answerer back to the caller, who can put it back the same way.
  std::swap(Answerer(), answerer);
  return answerer;
}

static TBoxAnswer ShowBox(QWidget* parent, const std::string& caption, const std::string& text, TBoxKind kind,
                          TBoxButtons buttons) {
  // A set Box hook answers instead of a window; it gets the caption, text and buttons but not the
  // kind or the parent.
  if (Answerer().Box) return Answerer().Box(caption, text, buttons);
  QMessageBox::Icon icon = QMessageBox::Information;
  if (kind == TBoxKind::Warning) icon = QMessageBox::Warning;
  if (kind == TBoxKind::Error) icon = QMessageBox::Critical;
  if (kind == TBoxKind::Confirm) icon = QMessageBox::Question;
  // A box belongs to a window, so that it comes up over it (and over its tool windows) and never
  // behind; without one given, the window the user works in.
  if (!parent) parent = QApplication::activeWindow();
  QMessageBox box(icon, QString::fromStdString(caption), Displayed(text),
                  buttons == TBoxButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  const int pressed = box.exec();
  // An Ok box always answers Ok, however it was closed.
  if (buttons == TBoxButtons::Ok) return TBoxAnswer::Ok;
  // In a Yes/No box anything other than Yes, such as closing it, counts as No.
  return pressed == QMessageBox::Yes ? TBoxAnswer::Yes : TBoxAnswer::No;
}

TBoxAnswer MessageBox(QWidget* parent, const std::string& text, TBoxKind kind, TBoxButtons buttons) {
  return ShowBox(parent, BoxCaption(kind), text, kind, buttons);
}

void FailureBox(QWidget* parent, const std::string& text) {
  // The caption is the application's display name, which Qt takes from the application name when
  // none is set.
  ShowBox(parent, QApplication::applicationDisplayName().toStdString(), text, TBoxKind::Error, TBoxButtons::Ok);
}

std::optional<std::string> ChooseFolder(QWidget* parent, const std::string& start, bool allowCreate) {
  if (Answerer().Folder) return Answerer().Folder(start, allowCreate);
  QFileDialog::Options options = QFileDialog::ShowDirsOnly;
  if (!allowCreate) options |= QFileDialog::ReadOnly;  // no "Create New Folder" button
  const QString chosen =
      QFileDialog::getExistingDirectory(parent, QStringLiteral("Select directory"), QString::fromStdString(start), options);
  // An empty result means the dialog was cancelled.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

std::string QtFilter(const std::string& pairs) {
  const QStringList parts = QString::fromStdString(pairs).split(QLatin1Char('|'));
  QStringList filters;
  // Walks the parts in pairs; an unpaired last part is ignored. "Text Files (*.txt)|*.txt|All
  // Files (*.*)|*.*" gives "Text Files (*.txt);;All Files (*)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // "*.*" means every file, also those without a dot in their name.
    QString description = QString(parts[i]).replace(QStringLiteral("(*.*)"), QStringLiteral("(*)"));
    // Several patterns joined by ';' become Qt's space-separated list; a description without
    // brackets gets them appended, so "Images" with "*.jpg;*.png" gives "Images (*.jpg *.png)".
    QString pattern = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
    if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
    if (!description.contains(QLatin1Char('('))) description += QStringLiteral(" (") + pattern + QLatin1Char(')');
    filters << description;
  }
  return filters.join(QStringLiteral(";;")).toStdString();
}

std::optional<std::string> ChooseFile(QWidget* parent, const TFileDialogRequest& request) {
  if (Answerer().File) return Answerer().File(request);
  QFileDialog dialog(parent);
  dialog.setAcceptMode(request.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilters(QString::fromStdString(QtFilter(request.Filter)).split(QStringLiteral(";;")));
  if (!request.DefaultSuffix.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.DefaultSuffix));
  if (!request.Folder.empty()) dialog.setDirectory(QString::fromStdString(request.Folder));
  if (!request.FileName.empty()) dialog.selectFile(QString::fromStdString(request.FileName));
  dialog.setSizeGripEnabled(true);
  // Cancel, or an accepted dialog with no file, gives no result; otherwise the first selected
  // file.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst().toStdString();
}
