/*
 * Provides a panel that turns the sample-duplicate search on or off, holds the sample file's path
 * and previews that file when it is a picture. Each change to the check box or the path is written
 * straight into the engine's options and marks a rescan. LoadOptions fills the controls from those
 * options with Loading set, so the change handlers do not write back while the fields are being
 * filled. RawPath keeps the exact path last set from the settings or the dialog, and that path is
 * stored as given for as long as the field still shows it unedited.
 */
#include "uSample.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "uDialogs.h"
#include "uFrame.h"
#include "xRecords.h"
#include "uPicture.h"
#include "xEngine.h"

namespace {


// Empty paths and filesystem errors both give false; the error_code overload reports failure
// through ignored instead of throwing.
bool IsFolder(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_directory(path, ignored);
}

}  // namespace

TSampleFrame::TSampleFrame(TEngine& engine, QWidget* parent) : QWidget(parent), Engine(engine) {
  setObjectName(QStringLiteral("SampleFrame"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  resize(sizeHint());

  sSampleChk = new QCheckBox(QStringLiteral("Search for sample duplicates "), this);
  sSampleChk->setObjectName(QStringLiteral("sSampleChk"));
  sSampleChk->setToolTip(
      QStringLiteral(" Search for copies of files or pictures that match the sample file or picture "));

  sSampleFile = new QLineEdit(this);
  sSampleFile->setObjectName(QStringLiteral("sSampleFile"));
  sSampleFile->setMaxLength(MaxTyped);
  sBrowseBtn = new QToolButton(this);
  sBrowseBtn->setObjectName(QStringLiteral("sBrowseBtn"));
  sBrowseBtn->setText(QStringLiteral("..."));
  sBrowseBtn->setToolTip(QStringLiteral(" Choose the sample file "));
  sBrowseBtn->setFixedSize(24, sSampleFile->sizeHint().height());

  sPictureBox = new QFrame(this);
  sPictureBox->setObjectName(QStringLiteral("sPictureBox"));
  sPictureBox->setFrameShape(QFrame::StyledPanel);
  sPictureBox->setFrameShadow(QFrame::Sunken);
  sPictureBox->setFixedSize(196, 193);
  sPicture = new QLabel(sPictureBox);
  sPicture->setObjectName(QStringLiteral("sPicture"));
  sPicture->setAlignment(Qt::AlignCenter);
  // The label is centred in the sunken box, its offsets being half the spare room in each
  // direction.
  sPicture->setGeometry((196 - PictureSide) / 2, (193 - PictureSide) / 2, PictureSide, PictureSide);
  sPicture->hide();

  auto* pathRow = new QHBoxLayout();
  pathRow->setSpacing(2);
  pathRow->addWidget(sSampleFile);
  pathRow->addWidget(sBrowseBtn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(7, 6, 7, 4);
  layout->setSpacing(6);
  layout->addWidget(sSampleChk);
  layout->addLayout(pathRow);
  layout->addWidget(sPictureBox, 0, Qt::AlignHCenter);
  layout->addStretch(1);

  connect(sSampleChk, &QCheckBox::toggled, this, &TSampleFrame::sSampleChkClick);
  // Text set by SetPath while Loading is on is skipped here; LoadOptions runs sSampleFileChange
  // itself once both controls hold their stored values.
  connect(sSampleFile, &QLineEdit::textChanged, this, [this] {
    if (!Loading) sSampleFileChange();
  });
  connect(sBrowseBtn, &QToolButton::clicked, this, &TSampleFrame::sBrowseBtnClick);
  SaveSettingsWhenTyped(*sSampleFile, Engine);
}

// While Loading is set, sSampleChkClick does nothing, so the enabled states are set here by hand,
// and the preview and tooltip are brought up to date by the single call at the end.
void TSampleFrame::LoadOptions() {
  Loading = true;
  SetPath(Engine.Spec().Options.SampleFile);
  sSampleChk->setChecked(Engine.Spec().Options.UseSample);
  Loading = false;
  sSampleFile->setEnabled(sSampleChk->isChecked());
  sBrowseBtn->setEnabled(sSampleChk->isChecked());
  sSampleFileChange();
}

// Each user toggle writes UseSample, flags a rescan and saves the settings at once; the call to
// sSampleFileChange shows or hides the preview to follow the new state.
void TSampleFrame::sSampleChkClick(bool checked) {
  if (Loading) return;
  Engine.Spec().Options.UseSample = checked;
  sSampleFile->setEnabled(checked);
  sBrowseBtn->setEnabled(checked);
  Engine.SetRescanNeeded(true);
  sSampleFileChange();
  Engine.SaveSettings();
}

void TSampleFrame::sSampleFileChange() {
  const QString text = sSampleFile->text();
  // While the field still shows RawPath, RawPath itself is stored, so the stored path is the one
  // that was set and not its text after a round trip through QString.
  const std::string path = text == QString::fromStdString(RawPath) ? RawPath : text.toStdString();
  Engine.Spec().Options.SampleFile = path;
  sSampleFile->setToolTip(text);
  // Short-circuiting means no file is opened when the search is off or the path is not a picture;
  // if the preview is not shown, the label is cleared so no earlier picture stays behind.
  const bool shown = sSampleChk->isChecked() && TEngine::IsPicture(path) && ShowPreview(path);
  sPicture->setVisible(shown);
  if (!shown) sPicture->clear();
  Engine.SetRescanNeeded(true);
}

// Returns whether a picture was put in the label; on an exception or a null image it returns false
// without touching the label, and the caller hides and clears it.
bool TSampleFrame::ShowPreview(const std::string& path) {
  // A picture that cannot be decoded leaves the box empty; the search reports it in its turn.
  QImage image;
  try {
    image = LoadToImage(path, QSize(PictureSide, PictureSide));
  } catch (const std::exception&) {
    return false;
  }
  if (image.isNull()) return false;
  // The loader only reduces; a small picture is enlarged to fill the area as well.
  if (image.width() < PictureSide && image.height() < PictureSide)
    image = image.scaled(PictureSide, PictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  sPicture->setPixmap(QPixmap::fromImage(image));
  return true;
}

void TSampleFrame::sBrowseBtnClick() {
  const std::string current = sSampleFile->text() == QString::fromStdString(RawPath) ? RawPath
                                                                                      : sSampleFile->text().toStdString();
  TFileDialogRequest request;
  request.Filter = "All files (*.*)|*.*";
  // The dialog opens in the current path's folder when that folder exists, otherwise in the folder
  // of the last choice.
  request.Folder = IsFolder(FolderOf(current)) ? FolderOf(current) : BrowseFolder;
  request.FileName = NameOf(current);
  const std::optional<std::string> chosen = ChooseFile(this, request);
  // A cancelled or empty choice leaves the path, BrowseFolder and the settings as they were.
  if (!chosen || chosen->empty()) return;
  BrowseFolder = FolderOf(*chosen);
  const QString before = sSampleFile->text();
  SetPath(*chosen);
  if (sSampleFile->text() == before) sSampleFileChange();  // same text: no change signal came
  Engine.SaveSettings();
}

void TSampleFrame::SetPath(const std::string& path) {
  // RawPath is set before setText because setText fires textChanged at once, and sSampleFileChange
  // compares the field's text with RawPath.
  RawPath = path;
  // Typing stops at 255 characters, but a longer path that the settings or the dialog give
  // (Linux allows them) is taken whole: a cut one would name another file.
  const QString text = QString::fromStdString(path);
  sSampleFile->setMaxLength(std::max<int>(MaxTyped, static_cast<int>(text.size())));
  sSampleFile->setText(text);
}
