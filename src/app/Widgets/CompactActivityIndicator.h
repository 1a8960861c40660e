#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace obrel {

// A spinner: a 70 % arc in the secondary colour turning clockwise once every
// 0.8 seconds while shown. Read as "Loading" by assistive technologies.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(int diameter, qreal lineWidth, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Rotation in degrees, clockwise, 0 until first shown.
    qreal rotation() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    qreal m_lineWidth;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// The 14 × 14 spinner shown in place of an icon or beside a text.
class CompactActivityIndicator : public ActivityIndicator {
    Q_OBJECT
public:
    explicit CompactActivityIndicator(QWidget *parent = nullptr) : ActivityIndicator(14, 1.7, parent) {}
};

} // namespace obrel
