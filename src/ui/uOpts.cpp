/*
 * Builds the options panel: three check boxes, a 0 to 10 tolerance slider with its two scale
 * labels, a mask check, an exclude check and the mask edit. Each control's handler writes its
 * value into the engine's search options. Every handler except the tolerance one flags a rescan,
 * and every handler except the mask edit's saves the settings. LoadOptions copies the engine's
 * options into the controls with Loading set, so the handlers ignore those programmatic changes.
 * ApplyEnabling ties the mask edit and the exclude check to the mask check, and the slider and its
 * labels to the visual check.
 */
#include "uOpts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include "uFrame.h"
#include "xEngine.h"

namespace {

// Gives a check box its caption, its object name and its tooltip, with the box owned by parent.
QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption, const char* hint) {
  auto* check = new QCheckBox(QString::fromUtf8(caption), parent);
  check->setObjectName(QString::fromUtf8(name));
  check->setToolTip(QString::fromUtf8(hint));
  return check;
}

}  // namespace

TOptsFrame::TOptsFrame(TEngine& engine, QWidget* parent) : QWidget(parent), Engine(engine) {
  setObjectName(QStringLiteral("OptsFrame"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Takes the fixed 210 by 190 size hint, since the vertical size policy is Fixed.
  resize(sizeHint());

  sPicsOnlyChk = MakeCheck(this, "sPicsOnlyChk", " Compare pictures only ", " Process only picture files ");
  sSubFoldChk = MakeCheck(this, "sSubFoldChk", " Include subfolders ", " Compare files in subfolders as well ");
  sPicCompChk = MakeCheck(this, "sPicCompChk", " Visual similarity comparison ",
                          " Comparing pictures based on their visual resemblance (SLOW)");

  sTolerance = new QSlider(Qt::Horizontal, this);
  sTolerance->setObjectName(QStringLiteral("sTolerance"));
  // Eleven positions; the tick interval and the one-step single and page steps make each click
  // move exactly one position.
  sTolerance->setRange(0, 10);
  sTolerance->setSingleStep(1);
  sTolerance->setPageStep(1);
  sTolerance->setTickInterval(1);
  sTolerance->setTickPosition(QSlider::TicksBelow);
  sTolerance->setToolTip(QStringLiteral(" Picture similarity tolerance "));
  sIdenticalLabel = new QLabel(QStringLiteral("Identical"), this);
  sIdenticalLabel->setObjectName(QStringLiteral("sIdenticalLabel"));
  sSimilarLabel = new QLabel(QStringLiteral("Similar"), this);
  sSimilarLabel->setObjectName(QStringLiteral("sSimilarLabel"));
  QFont small = sIdenticalLabel->font();
  // The scale labels are 90% of the normal font size, e.g. 10 pt becomes 9 pt.
  small.setPointSizeF(small.pointSizeF() * 0.9);
  sIdenticalLabel->setFont(small);
  sSimilarLabel->setFont(small);

  sFileMaskChk = MakeCheck(this, "sFileMaskChk", " Use file mask ", " Compare only files that match the mask ");
  sExcludeChk = MakeCheck(this, "sExcludeChk", " Exclude", " Do NOT analyse files that match the mask ");
  // The default text is set before the signals are connected, so it neither writes into the engine
  // nor flags a rescan.
  sFileMask = new QLineEdit(QStringLiteral("*.*"), this);
  sFileMask->setObjectName(QStringLiteral("sFileMask"));
  sFileMask->setToolTip(QStringLiteral(" File selection mask "));

  auto* scale = new QHBoxLayout();
  scale->setContentsMargins(4, 0, 4, 0);
  scale->addWidget(sIdenticalLabel);
  scale->addStretch(1);
  scale->addWidget(sSimilarLabel);
  auto* maskRow = new QHBoxLayout();
  maskRow->setSpacing(4);
  maskRow->addWidget(sFileMaskChk);
  maskRow->addStretch(1);
  maskRow->addWidget(sExcludeChk);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(7, 5, 7, 4);
  layout->setSpacing(2);
  layout->addWidget(sPicsOnlyChk);
  layout->addWidget(sSubFoldChk);
  layout->addWidget(sPicCompChk);
  layout->addSpacing(2);
  layout->addWidget(sTolerance);
  layout->addLayout(scale);
  layout->addSpacing(4);
  layout->addLayout(maskRow);
  layout->addWidget(sFileMask);
  layout->addStretch(1);

  connect(sPicsOnlyChk, &QCheckBox::toggled, this, &TOptsFrame::sPicsOnlyChkClick);
  connect(sSubFoldChk, &QCheckBox::toggled, this, &TOptsFrame::sSubFoldChkClick);
  connect(sPicCompChk, &QCheckBox::toggled, this, &TOptsFrame::sPicCompChkClick);
  connect(sTolerance, &QSlider::valueChanged, this, &TOptsFrame::sToleranceChange);
  connect(sFileMaskChk, &QCheckBox::toggled, this, &TOptsFrame::sFileMaskChkClick);
  connect(sExcludeChk, &QCheckBox::toggled, this, &TOptsFrame::sExcludeChkClick);
  connect(sFileMask, &QLineEdit::textChanged, this, &TOptsFrame::sFileMaskChange);
  // The mask is saved through this hook, which is why sFileMaskChange does not save the settings
  // itself.
  SaveSettingsWhenTyped(*sFileMask, Engine);
  // With every box unchecked at first, the mask edit, the exclude check, the slider and its labels
  // all start disabled.
  ApplyEnabling();
}

void TOptsFrame::LoadOptions() {
  // Copying the options in is no change of them: the handlers stay out of it.
  Loading = true;
  const TCompOpts& o = Engine.Spec().Options;
  sSubFoldChk->setChecked(o.SubFolders);
  sPicCompChk->setChecked(o.PicsComp);
  sPicsOnlyChk->setChecked(o.PicsOnly);
  sFileMaskChk->setChecked(o.UseFile);
  sFileMask->setText(QString::fromStdString(o.FileMask));
  sExcludeChk->setChecked(o.FileEx);
  // QSlider clamps to its range: a stored 15 shows as 10, and the line below writes 10 back into
  // the options.
  sTolerance->setValue(o.Tolerance);
  Loading = false;
  // A stored tolerance outside the slider's range: the search uses what the slider shows.
  Engine.Spec().Options.Tolerance = sTolerance->value();
  // The handlers skipped their own enabling while Loading was set, so the enabling is applied once
  // here.
  ApplyEnabling();
}

void TOptsFrame::ApplyEnabling() {
  const bool mask = sFileMaskChk->isChecked();
  sFileMask->setEnabled(mask);
  sExcludeChk->setEnabled(mask);
  const bool visual = sPicCompChk->isChecked();
  sTolerance->setEnabled(visual);
  sIdenticalLabel->setEnabled(visual);
  sSimilarLabel->setEnabled(visual);
}

void TOptsFrame::sPicsOnlyChkClick(bool checked) {
  if (Loading) return;
  Engine.Spec().Options.PicsOnly = checked;
  // Which files are collected changes, so the prepared results no longer fit and a new scan is
  // flagged.
  Engine.SetRescanNeeded(true);
  Engine.SaveSettings();
}

void TOptsFrame::sSubFoldChkClick(bool checked) {
  if (Loading) return;
  Engine.Spec().Options.SubFolders = checked;
  Engine.SetRescanNeeded(true);
  Engine.SaveSettings();
}

void TOptsFrame::sPicCompChkClick(bool checked) {
  if (Loading) return;
  Engine.Spec().Options.PicsComp = checked;
  // Enabling is applied before the engine is told, so the slider follows the box even if saving
  // fails.
  ApplyEnabling();
  Engine.SetRescanNeeded(true);
  Engine.SaveSettings();
}

void TOptsFrame::sToleranceChange(int position) {
  // The tolerance only decides among the pictures already prepared: no new scan.
  if (Loading) return;
  Engine.Spec().Options.Tolerance = position;
  Engine.SaveSettings();
}

void TOptsFrame::sFileMaskChkClick(bool checked) {
  if (Loading) return;
  Engine.Spec().Options.UseFile = checked;
  // The mask edit and the exclude check become usable only while the mask is in use.
  ApplyEnabling();
  Engine.SetRescanNeeded(true);
  Engine.SaveSettings();
}

void TOptsFrame::sExcludeChkClick(bool checked) {
  if (Loading) return;
  Engine.Spec().Options.FileEx = checked;
  Engine.SetRescanNeeded(true);
  Engine.SaveSettings();
}

void TOptsFrame::sFileMaskChange() {
  if (Loading) return;
  Engine.Spec().Options.FileMask = sFileMask->text().toStdString();
  // This runs on every keystroke; saving is left to the hook set up in the constructor.
  Engine.SetRescanNeeded(true);
}
