/*
 * Shows plain or rich text in a QLabel and passes on clicks on its links. The label's text format
 * records which kind it holds: setText and setRichText switch it, and text() reads it to decide
 * whether markup must be stripped. The setters do nothing once the widget is gone.
 */
#include "app/kit/Label.h"

#include <QLabel>
#include <QTextDocumentFragment>

#include "app/kit/KitPrivate.h"
#include "app/kit/Workspace.h"

namespace ob::kit {

namespace {

// The cast is unchecked and relies on the constructor having made a QLabel; the result is null
// after the widget has been destroyed.
QLabel* LabelOf(const View& view) { return static_cast<QLabel*>(view.impl().widget.data()); }

Qt::Alignment ToQtAlignment(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::Center:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case TextAlignment::Right:
      return Qt::AlignRight | Qt::AlignVCenter;
    case TextAlignment::Left:
      break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

}  // namespace

Label::Label(const std::string& text) : View(new QLabel, Layout::Free) {
  QLabel* label = LabelOf(*this);
  // Set before the text, as a QLabel otherwise guesses the format and would take "<b>" in a plain
  // string for markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(toQt(text));
  // With this on, the QLabel would open links itself and not emit linkActivated, so
  // onLinkActivated would never be called.
  label->setOpenExternalLinks(false);
  QObject::connect(label, &QLabel::linkActivated, label, [this](const QString& link) {
    const std::string url = fromQt(link);
    guarded([&] {
      if (onLinkActivated)
        onLinkActivated(url);
      else
        Workspace::openURL(url);
    });
  });
}

Label::~Label() = default;

void Label::setText(const std::string& text) {
  if (QLabel* label = LabelOf(*this)) {
    // An earlier setRichText may have left the format rich.
    label->setTextFormat(Qt::PlainText);
    label->setText(toQt(text));
  }
}

std::string Label::text() const {
  QLabel* label = LabelOf(*this);
  if (!label) return {};
  if (label->textFormat() == Qt::PlainText) return fromQt(label->text());
  // Rich text: the characters without the markup.
  return fromQt(QTextDocumentFragment::fromHtml(label->text()).toPlainText());
}

void Label::setRichText(const RichText& text) {
  if (QLabel* label = LabelOf(*this)) {
    label->setTextFormat(Qt::RichText);
    label->setText(toQt(text.toHtml()));
  }
}

void Label::setWraps(bool wraps) {
  if (QLabel* label = LabelOf(*this)) label->setWordWrap(wraps);
}

void Label::setSelectable(bool selectable) {
  // Links answer the mouse in both cases; only selecting text is switched.
  if (QLabel* label = LabelOf(*this))
    label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                              : Qt::LinksAccessibleByMouse);
}

void Label::setAlignment(TextAlignment alignment) {
  if (QLabel* label = LabelOf(*this)) label->setAlignment(ToQtAlignment(alignment));
}

void Label::setFontSize(double points) {
  if (QLabel* label = LabelOf(*this)) {
    QFont font = label->font();
    font.setPointSizeF(points);
    label->setFont(font);
  }
}

void Label::setBold(bool bold) {
  if (QLabel* label = LabelOf(*this)) {
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
  }
}

void Label::setTextColor(Color color) {
  if (QLabel* label = LabelOf(*this)) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toQColor(color));
    label->setPalette(palette);
  }
}

void Label::bindText(Property<std::string>& text) {
  setText(text.get());
  // The callback captures this, so the subscription must not outlast the label.
  keep(text.observe([this](const std::string& value) { setText(value); }));
}

}  // namespace ob::kit
