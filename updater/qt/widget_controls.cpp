#include "widget_controls.h"

#include "text.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace updater::qtui {
namespace {

QString css(ui::Colour colour)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(colour.red).arg(colour.green).arg(colour.blue);
}

} // namespace

void LabelControl::setText(const std::string& text)
{
    text_ = text;
    label_.setText(withLineBreaks(text));
    // With a name of its own the label's text no longer tells a screen reader it changed.
    label_.setAccessibleDescription(label_.text());
}

void LabelControl::setAccessibleName(const std::string& name)
{
    label_.setAccessibleName(toQString(name));
}

ProgressControl::ProgressControl(QProgressBar& bar) : bar_(bar)
{
    bar_.setRange(0, 100);
    bar_.setTextVisible(false);
}

void ProgressControl::setValue(float value)
{
    value_ = value;
    bar_.setValue(static_cast<int>(std::lround(std::clamp(value, 0.0f, 100.0f))));
}

void ProgressControl::setBarColour(ui::Colour colour)
{
    barColour_ = colour;
    coloured_ = true;
    applyColours();
}

void ProgressControl::setBackgroundColour(ui::Colour colour)
{
    backgroundColour_ = colour;
    coloured_ = true;
    applyColours();
}

void ProgressControl::setAccessibleName(const std::string& name)
{
    bar_.setAccessibleName(toQString(name));
}

void ProgressControl::applyColours()
{
    // Styles draw the bar in their own colours; only a style sheet makes every style take ours.
    bar_.setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; border: 1px solid rgb(128, 128, 128); }"
                                      "QProgressBar::chunk { background-color: %2; }")
                           .arg(css(backgroundColour_), css(barColour_)));
}

void ListControl::addItem(const std::string& text)
{
    list_.addItem(toQString(text));
}

int ListControl::count() const
{
    return list_.count();
}

std::string ListControl::item(int index) const
{
    const QListWidgetItem* entry = index >= 0 ? list_.item(index) : nullptr;
    return entry != nullptr ? toUtf8(entry->text()) : std::string();
}

void ListControl::clear()
{
    list_.clear();
}

} // namespace updater::qtui
