#pragma once

class QAbstractScrollArea;
class QScrollBar;

namespace obrel {

// Replaces the area's vertical scroll bar by a thin one laid over the
// trailing edge of its viewport, so showing it takes no width from the
// content. Shown only while there is something to scroll.
QScrollBar *useOverlayScrollBar(QAbstractScrollArea *area);

} // namespace obrel
