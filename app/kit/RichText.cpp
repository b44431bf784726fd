/*
 * Keeps text as a list of styled runs and turns it into HTML when it is to be shown. The
 * constructor, the append functions and the static makers only fill the list; toHtml later walks
 * it in order and writes an image tag or a styled, escaped piece of text for each run. Named
 * images are looked up through Resources when the run is made, not when the HTML is written.
 */
#include "app/kit/RichText.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdio>

#include "app/kit/KitPrivate.h"
#include "app/kit/Resources.h"

namespace ob::kit {

namespace {

// Text goes through here one character at a time, so an ampersand this function wrote is not
// escaped a second time. A line break needs a tag, since HTML would show it as a space.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "<br>";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Hex(Color color) {
  // Room for the sign, six digits and the closing zero; blue 255 alone gives #0000ff.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red, color.green, color.blue);
  return text;
}

}  // namespace

RichText::RichText(std::string plain) {
  // No run for empty text, so empty() answers true for it.
  if (plain.empty()) return;
  Run run;
  run.text = std::move(plain);
  runs_.push_back(std::move(run));
}

RichText& RichText::append(Run run) {
  runs_.push_back(std::move(run));
  return *this;
}

RichText& RichText::append(const std::string& text, std::optional<Color> color) {
  Run run;
  run.text = text;
  run.color = color;
  return append(std::move(run));
}

RichText& RichText::append(const RichText& other) {
  runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
  return *this;
}

std::string RichText::plainText() const {
  std::string out;
  for (const Run& run : runs_) out += run.text;
  return out;
}

RichText RichText::withImage(const Image& image) {
  RichText text;
  if (image.isNull()) return text;
  Run run;
  run.image = image;
  text.runs_.push_back(std::move(run));
  return text;
}

RichText RichText::withImageNamed(const std::string& name) {
  if (name.empty()) return RichText();
  return withImage(Resources::image(name));
}

RichText RichText::withImageNamed(const std::string& name, const Size& size) {
  RichText text = withImageNamed(name);
  // A missing image left no run, and front() needs one.
  if (!text.runs_.empty()) text.runs_.front().imageSize = size;
  return text;
}

RichText RichText::hyperlink(const std::string& text, const std::string& url) {
  RichText rich;
  Run run;
  run.text = text;
  run.link = url;
  run.color = Color::rgb(0, 0, 255);
  run.underline = true;
  rich.runs_.push_back(std::move(run));
  return rich;
}

std::string RichText::toHtml() const {
  std::string html;
  for (const Run& run : runs_) {
    if (!run.image.isNull()) {
      // Inline images travel as data addresses, which the toolkit's text reads.
      const std::vector<uint8_t> png = run.image.exportPNG();
      const QByteArray base64 = QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<int>(png.size())).toBase64();
      const Image::SizeF size = run.image.size();
      const int width = run.imageSize ? run.imageSize->width : static_cast<int>(size.width);
      const int height = run.imageSize ? run.imageSize->height : static_cast<int>(size.height);
      html += "<img src=\"data:image/png;base64," + base64.toStdString() + "\" width=\"" + std::to_string(width) +
              "\" height=\"" + std::to_string(height) + "\">";
      continue;
    }
    std::string open, close;
    if (!run.link.empty()) {
      open += "<a href=\"" + Escape(run.link) + "\">";
      // Closing tags are put in front of the earlier ones, so the span ends inside the link.
      close = "</a>" + close;
    }
    std::string style;
    if (run.color) style += "color:" + Hex(*run.color) + ";";
    if (run.bold) style += "font-weight:bold;";
    // A link is underlined by default in HTML, so a link run without underline has to say none.
    style += run.underline ? "text-decoration:underline;" : (run.link.empty() ? "" : "text-decoration:none;");
    if (!style.empty()) {
      open += "<span style=\"" + style + "\">";
      close = "</span>" + close;
    }
    html += open + Escape(run.text) + close;
  }
  return html;
}

}  // namespace ob::kit
