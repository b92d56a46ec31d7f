/*
 * Keeps the values of the label, the progress bar and the list in plain members and copies them to
 * the Qt widgets. A setter stores its value first, then updates the widget if made() returns one;
 * the function given to whenMade() replays the stored state onto a widget made later. Getters read
 * the members and not the widgets, so the form gets back exactly what it set.
 */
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
    // Colour {1, 176, 75} becomes "rgb(1, 176, 75)", the form a style sheet takes.
    return QStringLiteral("rgb(%1, %2, %3)").arg(colour.red).arg(colour.green).arg(colour.blue);
}

int percent(float value)
{
    // Limited first, then rounded to the nearest whole number: 99.5 and 140 both give 100, and -3
    // gives 0.
    return static_cast<int>(std::lround(std::clamp(value, 0.0f, 100.0f)));
}

} // namespace

LabelControl::LabelControl(ControlSlot<QLabel>& label) : label_(label)
{
    label_.whenMade([this](QLabel& made) {
        // An empty name means that none was set, and the widget's own is left alone.
        if (!name_.empty()) {
            made.setAccessibleName(toQString(name_));
        }
        showText(made);
    });
}

void LabelControl::setText(const std::string& text)
{
    text_ = text;
    if (QLabel* label = label_.made()) {
        showText(*label);
    }
}

void LabelControl::showText(QLabel& label) const
{
    label.setText(withLineBreaks(text_));
    // With a name of its own the label's text no longer tells a screen reader it changed.
    label.setAccessibleDescription(label.text());
}

void LabelControl::setAccessibleName(const std::string& name)
{
    name_ = name;
    if (QLabel* label = label_.made()) {
        label->setAccessibleName(toQString(name));
    }
}

ProgressControl::ProgressControl(ControlSlot<QProgressBar>& bar) : bar_(bar)
{
    bar_.whenMade([this](QProgressBar& made) {
        // QProgressBar ignores a value outside its range, so the range is set before the value.
        made.setRange(0, 100);
        made.setTextVisible(false);
        made.setValue(percent(value_));
        if (!name_.empty()) {
            made.setAccessibleName(toQString(name_));
        }
        if (coloured_) {
            applyColours(made);
        }
    });
}

void ProgressControl::setValue(float value)
{
    // The member keeps the value unlimited: after setValue(140) value() returns 140 while the bar
    // shows 100.
    value_ = value;
    if (QProgressBar* bar = bar_.made()) {
        bar->setValue(percent(value));
    }
}

void ProgressControl::setBarColour(ui::Colour colour)
{
    barColour_ = colour;
    // Setting either colour switches the bar to the style sheet; the part not set yet then takes
    // the default from its member.
    coloured_ = true;
    if (QProgressBar* bar = bar_.made()) {
        applyColours(*bar);
    }
}

void ProgressControl::setBackgroundColour(ui::Colour colour)
{
    backgroundColour_ = colour;
    coloured_ = true;
    if (QProgressBar* bar = bar_.made()) {
        applyColours(*bar);
    }
}

void ProgressControl::setAccessibleName(const std::string& name)
{
    name_ = name;
    if (QProgressBar* bar = bar_.made()) {
        bar->setAccessibleName(toQString(name));
    }
}

// Writes both colours into one new style sheet each time, so the order in which the form sets them
// makes no difference.
void ProgressControl::applyColours(QProgressBar& bar) const
{
    // Styles draw the bar in their own colours; only a style sheet makes every style take ours.
    bar.setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; border: 1px solid rgb(128, 128, 128); }"
                                     "QProgressBar::chunk { background-color: %2; }")
                          .arg(css(backgroundColour_), css(barColour_)));
}

// The journal's entries live here; the widget, off the window by design, only mirrors them.
ListControl::ListControl(ControlSlot<QListWidget>& list) : list_(list)
{
    list_.whenMade([this](QListWidget& made) {
        // Emptied first, so that the widget ends up with the stored entries only, in their order.
        made.clear();
        for (const std::string& text : items_) {
            made.addItem(toQString(text));
        }
    });
}

void ListControl::addItem(const std::string& text)
{
    items_.push_back(text);
    if (QListWidget* list = list_.made()) {
        list->addItem(toQString(text));
    }
}

int ListControl::count() const
{
    return static_cast<int>(items_.size());
}

std::string ListControl::item(int index) const
{
    // An index out of range gives an empty string. FindSerialCandidate() counts on this: it reads
    // up to three places past an entry without checking count().
    return index >= 0 && static_cast<std::size_t>(index) < items_.size() ? items_[static_cast<std::size_t>(index)]
                                                                         : std::string();
}

void ListControl::clear()
{
    items_.clear();
    if (QListWidget* list = list_.made()) {
        list->clear();
    }
}

} // namespace updater::qtui
