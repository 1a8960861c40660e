#pragma once

#include "KeywordFilters.h"

#include "Model/Storefront.h"

#include <QWidget>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QToolButton;

namespace obrel {

// One optional numeric filter: a switch and a stepped slider. Off means no
// limit; switching on applies the default at once.
// The country menus of the toolbar and of the popover: "All Countries", a
// divider, then one checkable entry per storefront ("<flag>  <Name>").
void fillStorefrontMenu(QMenu *menu, const QList<Storefront> &storefronts, const std::function<void()> &clearAll,
                        const std::function<void(const Storefront &)> &toggle);
// Checks the entries whose code is in the set.
void checkStorefronts(QMenu *menu, const QSet<QString> &codes);

class OptionalFilterSlider : public QWidget {
    Q_OBJECT
public:
    OptionalFilterSlider(const QString &title, int defaultValue, int minimum, int maximum, QWidget *parent = nullptr);

    std::optional<int> value() const { return m_value; }
    // Shows a value without announcing it.
    void setValue(std::optional<int> value);
    // The switch follows the value: on exactly while a value is set.
    bool isEnabled() const { return m_value.has_value(); }
    void setEnabled(bool enabled);
    // The slider's position: the value, or the default while unset.
    double sliderValue() const { return m_value.value_or(m_default); }
    void setSliderValue(double position);

    QCheckBox *toggle() const { return m_toggle; }
    QSlider *slider() const { return m_slider; }
    QLabel *valueLabel() const { return m_valueLabel; }
    QLabel *lowerBoundLabel() const { return m_lower; }
    QLabel *upperBoundLabel() const { return m_upper; }

signals:
    void valueChanged(std::optional<int> value);

private:
    void refresh();
    void assign(std::optional<int> value);

    std::optional<int> m_value;
    int m_default;
    QCheckBox *m_toggle;
    QLabel *m_valueLabel;
    QSlider *m_slider;
    QLabel *m_lower;
    QLabel *m_upper;
};

// The filters panel of the keyword toolbar. Every control writes the whole
// filter set at once through `filtersChanged`; the panel keeps no state of
// its own beyond a copy of what it was last given.
class KeywordFilterPopover : public QWidget {
    Q_OBJECT
public:
    KeywordFilterPopover(const KeywordFilters &filters, const QList<Storefront> &storefronts,
                         const QStringList &insights, QWidget *parent = nullptr);

    const KeywordFilters &filters() const { return m_filters; }
    void setFilters(const KeywordFilters &filters);

    void toggleStorefront(const Storefront &storefront);
    void clearStorefronts();
    void resetAll();

    QLabel *activeLabel() const { return m_active; }
    QPushButton *countriesButton() const { return m_countries; }
    OptionalFilterSlider *minimumPopularity() const { return m_minimumPopularity; }
    OptionalFilterSlider *maximumDifficulty() const { return m_maximumDifficulty; }
    OptionalFilterSlider *maximumPosition() const { return m_maximumPosition; }
    QButtonGroup *rankingGroup() const { return m_ranking; }
    QComboBox *insightPicker() const { return m_insight; }
    QPushButton *resetButton() const { return m_reset; }

signals:
    void filtersChanged(const KeywordFilters &filters);

private:
    void write(const KeywordFilters &filters);
    void refresh();

    KeywordFilters m_filters;
    QList<Storefront> m_storefronts;
    QStringList m_insights;
    QLabel *m_active;
    QPushButton *m_countries;
    OptionalFilterSlider *m_minimumPopularity;
    OptionalFilterSlider *m_maximumDifficulty;
    OptionalFilterSlider *m_maximumPosition;
    QButtonGroup *m_ranking;
    QComboBox *m_insight;
    QPushButton *m_reset;
};

} // namespace obrel
