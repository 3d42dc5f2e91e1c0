/*
 * Gives each collapsible frame a header toggle and one embedded content widget, and provides a
 * delayed settings save for line edits. The frame owns its content, sizes itself to header plus
 * content while expanded and to the header alone while collapsed, and after each toggle asks its
 * TXFrames owner to arrange all frames. Content that can expand vertically fills: its frame
 * reports only the header as fixed height and gets its content height through SetContentHeight.
 */
#include "uFrame.h"

#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>

#include "uFrames.h"
#include "xEngine.h"

namespace {

// The header: a toggle across the frame, icon and bold caption at the left, and an arrow at the
// right that points down while the frame is open.
class THeaderButton : public QToolButton {
public:
  explicit THeaderButton(QWidget* parent) : QToolButton(parent) {
    setCheckable(true);
    setChecked(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setIconSize(QSize(16, 16));
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The bevel alone; icon, caption and arrow are placed here.
    option.text.clear();
    option.icon = QIcon();
    // State_On is removed and State_Raised set while open, so an open header does not look
    // pressed.
    option.state &= ~QStyle::State_On;
    if (isChecked()) option.state |= QStyle::State_Raised;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);

    // With a width of 200 and an icon, the icon takes x 5 to 20, the arrow 185 to 193, and the
    // caption gets x 26 to 181, 156 pixels, elided at the right.
    QRect area = rect().adjusted(5, 0, -5, 0);
    if (!icon().isNull()) {
      const QRect place(area.left(), (height() - 16) / 2, 16, 16);
      icon().paint(&painter, place, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
      area.setLeft(place.right() + 6);
    }
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = QRect(area.right() - 9, (height() - 9) / 2, 9, 9);
    style()->drawPrimitive(isChecked() ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight, &arrow,
                           &painter, this);
    area.setRight(arrow.rect.left() - 4);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
  }
};

}  // namespace

void SaveSettingsWhenTyped(QLineEdit& field, TEngine& engine) {
  auto* pending = new QTimer(&field);
  pending->setSingleShot(true);
  // Each user edit restarts the 500 ms timer, so the settings are saved once typing pauses; text
  // set by code emits no textEdited and saves nothing.
  pending->setInterval(500);
  QObject::connect(pending, &QTimer::timeout, &field, [&engine] { engine.SaveSettings(); });
  QObject::connect(&field, &QLineEdit::textEdited, pending, qOverload<>(&QTimer::start));
  QObject::connect(&field, &QLineEdit::editingFinished, pending, [pending, &engine] {
    // Leaving the field saves at once, but only when an edit is still waiting.
    if (!pending->isActive()) return;
    pending->stop();
    engine.SaveSettings();
  });
}

TXFrame::TXFrame(TXFrames* owner) : QWidget(owner), Owner(owner) {
  sHeader = new THeaderButton(this);
  sHeader->setObjectName(QStringLiteral("sHeader"));
  connect(sHeader, &QToolButton::clicked, this, &TXFrame::sHeaderClick);
  resize(width(), HeaderHeight);
  PlaceChildren();
}

TXFrame::~TXFrame() = default;

void TXFrame::EmbedFrame(std::unique_ptr<QWidget> content, const std::string& caption) {
  // Any earlier content is deleted; the frame owns the new one through parenting.
  delete Content_;
  Content_ = content.release();
  Content_->setParent(this);
  // Content whose vertical policy can expand is a filling one.
  Fills_ = (Content_->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag) != 0;
  sHeader->setText(QString::fromStdString(caption));
  if (!Fills_) {
    // Non-filling content is sized to its hint and the frame grows to header plus that height.
    Content_->resize(width(), Content_->sizeHint().height());
    resize(width(), HeaderHeight + Content_->height());
  }
  // A frame collapsed before embedding keeps its content hidden.
  Content_->setVisible(Expanded_);
  PlaceChildren();
}

void TXFrame::SetIcon(TIcon icon) { sHeader->setIcon(Icon(icon)); }

void TXFrame::SetExpanded(bool value) {
  Expanded_ = value;
  // The content's current height is reused, so reopening restores the height it had.
  const int contentHeight = Content_ ? Content_->height() : 0;
  if (Content_) Content_->setVisible(value);
  resize(width(), value ? HeaderHeight + contentHeight : HeaderHeight);
  sHeader->setChecked(value);
  // The owner lays out all frames after any change of height.
  if (Owner) Owner->ArrangeFrames();
}

void TXFrame::sHeaderClick() { SetExpanded(!Expanded_); }

// A filling frame counts only its header; the rest of its height is given through
// SetContentHeight.
int TXFrame::FixedHeight() const { return Fills_ ? HeaderHeight : height(); }

void TXFrame::SetContentHeight(int h) {
  resize(width(), h + HeaderHeight);
  // Non-filling content keeps its height; only the frame is resized.
  if (Fills_ && Content_) Content_->resize(width(), h);
}

void TXFrame::resizeEvent(QResizeEvent*) { PlaceChildren(); }

void TXFrame::PlaceChildren() {
  sHeader->setGeometry(0, 0, width(), HeaderHeight);
  // Content keeps its own height; only its position and width follow the frame.
  if (Content_) Content_->setGeometry(0, HeaderHeight, width(), Content_->height());
}
